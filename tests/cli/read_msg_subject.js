// Prints the subject of an Outlook .msg file as @kenjiuno/msgreader reads it;
// exits 1 when the file does not read.
const fs = require("fs");
const path = require("path");
const MsgReader = require(path.join(__dirname, "..", "npm", "node_modules", "@kenjiuno", "msgreader")).default;
try {
    const info = new MsgReader(fs.readFileSync(process.argv[2])).getFileData();
    if (info.error) throw new Error(info.error);
    process.stdout.write((info.subject || "") + "\n");
} catch (e) {
    process.stderr.write(String(e) + "\n");
    process.exit(1);
}
