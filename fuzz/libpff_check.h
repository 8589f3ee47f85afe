#pragma once
// A file we wrote, opened with libpff (an independent reader, linked only
// into the fuzz targets): it must open, and every folder, message and
// attachment table in it must read without an error.
#include <cstdint>
#include <string>

#include <libpff.h>

#include "fuzz/fuzz_finding.h"

namespace fuzzing {

class LibpffWalk {
public:
    explicit LibpffWalk(const std::string& path)
    {
        if (libpff_file_initialize(&file_, &error_) != 1) fail("cannot start");
        if (libpff_file_open(file_, path.c_str(), LIBPFF_OPEN_READ, &error_) != 1) fail("cannot open the new file");
        libpff_item_t* root = nullptr;
        if (libpff_file_get_root_folder(file_, &root, &error_) != 1) fail("has no root folder");
        walk(root, 0);
        libpff_item_free(&root, nullptr);
    }
    ~LibpffWalk()
    {
        if (file_) {
            libpff_file_close(file_, nullptr);
            libpff_file_free(&file_, nullptr);
        }
    }
    LibpffWalk(const LibpffWalk&) = delete;
    LibpffWalk& operator=(const LibpffWalk&) = delete;

    uint64_t messages() const { return messages_; }

private:
    [[noreturn]] void fail(const std::string& what)
    {
        char text[2048] = "";
        if (error_) libpff_error_sprint(error_, text, sizeof text);
        finding("libpff " + what + ": " + text);
    }

    void walk(libpff_item_t* folder, int depth)
    {
        if (depth > 64) fail("finds folders nested past 64 levels");
        int count = 0;
        if (libpff_folder_get_number_of_sub_messages(folder, &count, &error_) != 1) fail("cannot count a folder's messages");
        for (int i = 0; i < count; ++i) {
            libpff_item_t* message = nullptr;
            if (libpff_folder_get_sub_message(folder, i, &message, &error_) != 1) fail("cannot open a message");
            int attachments = 0;
            if (libpff_message_get_number_of_attachments(message, &attachments, &error_) != 1)
                fail("cannot read a message's attachments");
            libpff_item_free(&message, nullptr);
            ++messages_;
        }
        if (libpff_folder_get_number_of_sub_folders(folder, &count, &error_) != 1) fail("cannot count a folder's folders");
        for (int i = 0; i < count; ++i) {
            libpff_item_t* sub = nullptr;
            if (libpff_folder_get_sub_folder(folder, i, &sub, &error_) != 1) fail("cannot open a folder");
            walk(sub, depth + 1);
            libpff_item_free(&sub, nullptr);
        }
    }

    libpff_file_t* file_ = nullptr;
    libpff_error_t* error_ = nullptr;
    uint64_t messages_ = 0;
};

} // namespace fuzzing
