// Archives built in the tests with libarchive's writer, so no archive file
// is ever checked in: one member list, written in the format asked for.
#pragma once

#include <cstdint>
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

// A gzip member of `bytes`; members one after another read as one stream.
std::string gzip_member(const std::string& bytes);
// A ustar header, field by field.
std::string tar_header(const std::string& name, uint64_t size);
// A tar.gz whose FILE_ID.DIZ, `diz`, stands behind `chunks` times 64 MiB of
// zeros, which its reading has to decompress to reach it: an archive small
// and quick to build that takes long to read (some 0.13 s of CPU a chunk
// here; 256 chunks outlast the reading's 2 s of CPU time).
std::string tar_gz_behind_zeros(unsigned chunks, const std::string& diz);

}  // namespace fixture
