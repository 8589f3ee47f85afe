// Mail store layer over the PST library.
