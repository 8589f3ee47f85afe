// Reads a PST with the npm package pst-extractor and prints one line per
// folder ("F <path> <items> <subfolders>") and per item ("M <path> <subject>
// recipients=N attachments=N"), so tests can compare what it finds.
// Usage: node read_with_pst_extractor.js NODE_MODULES_DIR FILE.pst
'use strict';
const path = require('path');
const { PSTFile } = require(path.join(process.argv[2], 'pst-extractor'));

function walkMessage(prefix, msg, depth) {
  const out = [];
  out.push(`M ${prefix} ${msg.subject} recipients=${msg.numberOfRecipients} attachments=${msg.numberOfAttachments}`);
  for (let i = 0; i < msg.numberOfAttachments; i++) {
    const a = msg.getAttachment(i);
    if (a.attachMethod === 5) {
      const em = a.embeddedPSTMessage;
      if (!em) { out.push(`E ${prefix} unreadable embedded message`); continue; }
      out.push(...walkMessage(prefix + '>', em, depth + 1));
    } else if (a.attachMethod === 1) {
      const s = a.fileInputStream;
      let total = 0;
      if (s) {
        const buf = Buffer.alloc(8176);
        for (;;) {
          const n = s.read(buf);
          if (n <= 0) break;
          total += n;
        }
      }
      out.push(`A ${prefix} ${a.longFilename || a.filename} ${total}`);
    }
  }
  return out;
}

function walkFolder(folder, prefix, lines) {
  const subs = folder.hasSubfolders ? folder.getSubFolders() : [];
  let count = 0;
  const items = [];
  if (folder.contentCount > 0) {
    let msg = folder.getNextChild();
    while (msg) {
      count++;
      items.push(...walkMessage(prefix, msg, 0));
      msg = folder.getNextChild();
    }
  }
  lines.push(`F ${prefix} ${count} ${subs.length}`);
  lines.push(...items);
  for (const s of subs) walkFolder(s, prefix + '/' + s.displayName, lines);
}

const pst = new PSTFile(process.argv[3]);
const lines = [];
walkFolder(pst.getRootFolder(), '', lines);
console.log(lines.join('\n'));
