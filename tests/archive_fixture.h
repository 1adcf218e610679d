// Archives built in the tests with libarchive's writer, so no archive file
// is ever checked in: one member list, written in the format asked for.
#pragma once

#include <string>
#include <vector>

namespace fixture {

struct member {
    std::string name;   // as the archive stores it, folders included
    std::string bytes;  // a regular file's contents
};

// zip_stored: members stored as they are, so a test can find and change their bytes.
enum class archive_kind { zip, zip_stored, zip_encrypted, seven_zip, tar, tar_gz };

// The archive's bytes.
std::string archive_of(archive_kind kind, const std::vector<member>& members);

}  // namespace fixture
