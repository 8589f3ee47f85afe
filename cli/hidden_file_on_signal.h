#pragma once
// copy and sample write their new file under a hidden name and put it in
// place when it is whole. Ended by INT, TERM or HUP meanwhile, they must not
// leave that half-written hidden file behind: while a HiddenFileOnSignal
// lives, such a signal removes the file it watches and ends the program with
// status 130, as a stopped run does.
#include <string>

namespace cli {

class HiddenFileOnSignal {
public:
    HiddenFileOnSignal();   // installs the handlers
    ~HiddenFileOnSignal();  // forgets the file and gives the signals back their defaults
    HiddenFileOnSignal(const HiddenFileOnSignal&) = delete;
    HiddenFileOnSignal& operator=(const HiddenFileOnSignal&) = delete;

    // The file to remove from now on (the writer's hidden file).
    void watch(const std::string& path);
};

} // namespace cli
