// libFuzzer target: the real scan, with and without masking, on a real file
// in memory. The input makes the switches, the read size, the string and the
// file; the scan's events and the file afterwards are checked against a
// plain model of the scan rule.
//
// Input: flags byte (bit 0 /l, bit 1 /r, bit 2 /w, bits 3-4 threads for the
// threaded scan, 0 for the sequential one), read-size byte (the block size
// of the threaded scan), string length byte, then the string, then the
// file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "model.h"
#include "scan_in_process.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool l = data[0] & 1, r = data[0] & 2, w = data[0] & 4;
    const unsigned threads = (data[0] >> 3) & 3;
    const std::size_t chunk = 1 + data[1] % 64;
    const std::size_t n = data[2];
    if (size < 3 + n) return 0;
    const std::string s(reinterpret_cast<const char*>(data + 3), n);
    const std::string bytes(reinterpret_cast<const char*>(data + 3 + n), size - 3 - n);

    const int fd = memfd_create("kvond-file", 0);
    Check(fd >= 0);
    Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    bool bFound = false;
    EventSink sink;
    Check(ScanInProcess(path, s, l, r, w, chunk, threads, sink, &bFound));

    const ModelResult m = ModelScan(bytes, s, l, r, w);
    Check(sink.Log() == EventLog(m.offsets, w, s.size()));
    const std::string after = ReadAll(fd);
    Check(after == m.file);
    Check(after.size() == bytes.size());
    Check(bFound == !m.offsets.empty());
    close(fd);
    return 0;
}
