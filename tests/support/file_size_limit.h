#pragma once
// A file size limit for as long as the object lives: writes past `bytes` fail
// with EFBIG, as on a full disk, and SIGXFSZ is ignored meanwhile so that they
// do not end the process. The limit and the signal's handler are given back
// however the scope ends.
#include <csignal>
#include <sys/resource.h>

namespace test_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        handlerSet_ = sigaction(SIGXFSZ, &ignore, &previousAction_) == 0;
        if (getrlimit(RLIMIT_FSIZE, &before_) != 0) return;
        rlimit limited = before_;
        limited.rlim_cur = bytes;
        limitSet_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (limitSet_) setrlimit(RLIMIT_FSIZE, &before_);
        if (handlerSet_) sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool ok() const { return limitSet_ && handlerSet_; }

private:
    rlimit before_{};
    struct sigaction previousAction_ {};
    bool limitSet_ = false;
    bool handlerSet_ = false;
};

} // namespace test_support
