#include "platform/picture_png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_write.h"

namespace rfim {

namespace {

void appendBig32(std::string& out, std::uint32_t x) {
    out += static_cast<char>(x >> 24);
    out += static_cast<char>(x >> 16);
    out += static_cast<char>(x >> 8);
    out += static_cast<char>(x);
}

void appendChunk(std::string& out, const char* type, std::string_view data) {
    appendBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    appendBig32(out, static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), bytes,
                                                      static_cast<uInt>(out.size() - start))));
}

// The colours met so far and their indices, in the order they first come: open addressing
// over a table more than twice the largest palette, keyed by the pixel itself (never 0: every
// pixel is opaque).
class Palette {
public:
    // The colour's index, given to it now if it is new; Full once a 257th colour comes.
    int find(std::uint32_t colour) {
        std::size_t slot = (colour * 2654435761u) >> (32 - Bits);
        while (keys_[slot] != 0) {
            if (keys_[slot] == colour) {
                return values_[slot];
            }
            slot = (slot + 1) & (Slots - 1);
        }
        if (size() == 256) {
            return Full;
        }
        keys_[slot] = colour;
        values_[slot] = static_cast<std::uint8_t>(size());
        entries_ += static_cast<char>(colour >> 16);
        entries_ += static_cast<char>(colour >> 8);
        entries_ += static_cast<char>(colour);
        return size() - 1;
    }

    int size() const { return static_cast<int>(entries_.size() / 3); }
    // PLTE's entries.
    const std::string& entries() const { return entries_; }

    static constexpr int Full = -1;

private:
    static constexpr int Bits = 10;
    static constexpr std::size_t Slots = std::size_t{1} << Bits;
    std::array<std::uint32_t, Slots> keys_{};
    std::array<std::uint8_t, Slots> values_{};
    std::string entries_;
};

using Row = std::array<std::uint32_t, Canvas::Width>;

// Calls visit(row, repeats) on each row of the picture as it shows over its frame, top down,
// with repeats true where the row is the row above (the rule: the maps' cells are several rows
// tall); stops and returns false where visit does.
template <class Visit>
bool forEachRow(const Canvas& canvas, PictureFrame frame, Visit visit) {
    Row row;
    Row above;
    for (int y = 0; y < Canvas::Height; ++y) {
        composeRowOverShape(canvas, y, frame.brush, frame.pen, row.data());
        const bool repeats = y > 0 && row == above;
        if (!visit(row, repeats)) {
            return false;
        }
        above = row;
    }
    return true;
}

// Whether the picture has at most 256 colours, which palette then holds. Runs of one colour
// are the rule too: the palette is asked only where the colour changes in a row unlike the one
// above.
bool collectPalette(const Canvas& canvas, PictureFrame frame, Palette& palette) {
    return forEachRow(canvas, frame, [&](const Row& row, bool repeats) {
        if (repeats) {
            return true;
        }
        std::uint32_t colour = 0;
        for (const std::uint32_t p : row) {
            if (p != colour) {
                colour = p;
                if (palette.find(colour) == Palette::Full) {
                    return false;
                }
            }
        }
        return true;
    });
}

// One row's palette indices, BitDepth bits each from the high bits of a byte down.
template <int BitDepth>
void packRow(const Row& row, Palette& palette, char* out) {
    constexpr int PerByte = 8 / BitDepth;
    std::uint32_t colour = row[0];
    auto index = static_cast<unsigned>(palette.find(colour));
    for (int x = 0; x < Canvas::Width; x += PerByte) {
        unsigned byte = 0;
        for (int k = 0; k < PerByte; ++k) {
            if (x + k < Canvas::Width) {
                if (row[x + k] != colour) {
                    colour = row[x + k];
                    index = static_cast<unsigned>(palette.find(colour));
                }
                byte |= index << (8 - BitDepth * (k + 1));
            }
        }
        *out++ = static_cast<char>(byte);
    }
}

// The rows as the image data takes them: each after its filter byte, 0 (none) for the indices
// of a palette, 1 (each byte less the one a pixel before) for RGB, whose pictures are flat.
std::string paletteRows(const Canvas& canvas, PictureFrame frame, Palette& palette, int bitDepth) {
    const int perByte = 8 / bitDepth;
    const auto rowBytes = static_cast<std::size_t>((Canvas::Width + perByte - 1) / perByte);
    std::string rows(Canvas::Height * (1 + rowBytes), '\0');
    char* out = rows.data();
    forEachRow(canvas, frame, [&](const Row& row, bool repeats) {
        *out++ = '\0';
        if (repeats) {
            std::memcpy(out, out - 1 - rowBytes, rowBytes);
        } else {
            switch (bitDepth) {
                case 1:
                    packRow<1>(row, palette, out);
                    break;
                case 2:
                    packRow<2>(row, palette, out);
                    break;
                case 4:
                    packRow<4>(row, palette, out);
                    break;
                default:
                    packRow<8>(row, palette, out);
                    break;
            }
        }
        out += rowBytes;
        return true;
    });
    return rows;
}

std::string rgbRows(const std::vector<std::uint32_t>& pixels) {
    std::string rows;
    const int width = Canvas::Width;
    rows.reserve(static_cast<std::size_t>(Canvas::Height) * (1 + 3 * width));
    for (int y = 0; y < Canvas::Height; ++y) {
        const std::uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * width;
        rows += '\1';
        std::uint32_t before = 0;
        for (int x = 0; x < width; ++x) {
            for (int shift : {16, 8, 0}) {
                rows += static_cast<char>(((row[x] >> shift) - (before >> shift)) & 0xFF);
            }
            before = row[x];
        }
    }
    return rows;
}

}  // namespace

// An 8-bit RGB picture of at most 256 colours (the form's colours and black text) goes as
// palette indices of 1, 2, 4 or 8 bits, which is a fraction of the data to compress; the pixels
// are those of the picture either way.
std::string picturePng(const Canvas& canvas, PictureFrame frame) {
    Palette palette;
    const bool indexed = collectPalette(canvas, frame, palette);
    int bitDepth = 8;
    if (indexed) {
        const int size = palette.size();
        bitDepth = size <= 2 ? 1 : size <= 4 ? 2 : size <= 16 ? 4 : 8;
    }
    const std::string rows = indexed ? paletteRows(canvas, frame, palette, bitDepth)
                                     : rgbRows(composeOverShape(canvas, frame.brush, frame.pen));
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  Z_BEST_SPEED) != Z_OK) {
        return {};
    }
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBig32(header, Canvas::Width);
    appendBig32(header, Canvas::Height);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(indexed ? 3 : 2);  // palette or RGB
    header += std::string(3, '\0');                // deflate, adaptive filters, no interlace
    appendChunk(png, "IHDR", header);
    // 96 dots per inch, as 3780 per metre, as the pictures always said.
    std::string density;
    appendBig32(density, 3780);
    appendBig32(density, 3780);
    density += '\1';
    appendChunk(png, "pHYs", density);
    if (indexed) {
        appendChunk(png, "PLTE", palette.entries());
    }
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

bool writePicturePng(const Canvas& canvas, PictureFrame frame, const std::string& path,
                     std::string* error) {
    const std::string bytes = picturePng(canvas, frame);
    const int reason = bytes.empty() ? EINVAL : writeFileChecked(path, bytes);
    if (reason == 0) {
        return true;
    }
    if (error != nullptr) {
        *error = "cannot write '" + path + "': " + std::generic_category().message(reason);
    }
    return false;
}

}  // namespace rfim
