#pragma once
// A valid PNG of a black picture of any size, written without compressing
// its rows one by one: every row is the same, so after a full flush deflate
// codes each into the same bytes, which are repeated, and the stream's
// checksum is worked out for all the rows. 60000 x 60000 pixels take 10.5 MB
// and a moment to write.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace TestData {

inline bool WriteBlackPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
    using Bytes = std::vector<std::uint8_t>;
    const std::uint64_t rowBytes = 1 + std::uint64_t{width} * 3;  // filter byte, then RGB
    const Bytes row(static_cast<std::size_t>(rowBytes), 0);
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
        return false;
    const auto code = [&z](const Bytes& in, int flush) {
        Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.erase(out.end() - static_cast<std::ptrdiff_t>(z.avail_out), out.end());
        return out;
    };
    const Bytes first = code(row, Z_FULL_FLUSH);  // with the stream's header
    const Bytes repeated = code(row, Z_FULL_FLUSH);
    Bytes end = code({}, Z_FINISH);
    deflateEnd(&z);
    // Adler-32 of all the rows: zero bytes add nothing to its first sum and
    // that sum, 1, to its second for every byte.
    const std::uint32_t adler = static_cast<std::uint32_t>((rowBytes * height) % 65521) << 16 | 1u;
    for (int i = 0; i < 4; ++i)
        end[end.size() - 4 + i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const auto put32 = [](Bytes& b, std::uint32_t v) {
        for (int i = 3; i >= 0; --i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto chunk = [&](const char* type, const std::vector<const Bytes*>& parts,
                           const std::vector<std::uint64_t>& times) {
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < parts.size(); ++i)
            length += parts[i]->size() * times[i];
        Bytes head;
        put32(head, static_cast<std::uint32_t>(length));
        head.insert(head.end(), type, type + 4);
        std::fwrite(head.data(), 1, head.size(), file);
        uLong crc = crc32(0, head.data() + 4, 4);
        for (std::size_t i = 0; i < parts.size(); ++i)
            for (std::uint64_t t = 0; t < times[i]; ++t) {
                std::fwrite(parts[i]->data(), 1, parts[i]->size(), file);
                crc = crc32(crc, parts[i]->data(), static_cast<uInt>(parts[i]->size()));
            }
        Bytes tail;
        put32(tail, static_cast<std::uint32_t>(crc));
        std::fwrite(tail.data(), 1, tail.size(), file);
    };
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(kSignature, 1, sizeof kSignature, file);
    Bytes header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, no interlace
    chunk("IHDR", {&header}, {1});
    chunk("IDAT", {&first, &repeated, &end}, {1, height - 1, 1});
    chunk("IEND", {}, {});
    return std::fclose(file) == 0;
}

}  // namespace TestData
