// Attachment handling, archives, paths and file names.
