#include "web/server/WebStyle.h"

#include <string_view>

namespace tessaron::web {

// The two style sheets, packed into the program from the pieces in assets/ (tessaron_embed).
extern const std::string_view kStyleSheet;
extern const std::string_view kFormStyleSheet;

const std::string& StyleSheet() {
    static const std::string css(kStyleSheet);
    return css;
}

const std::string& FormStyleSheet() {
    static const std::string css(kFormStyleSheet);
    return css;
}

namespace {

// Appends a number of `bytes` bytes (at most 4), least significant first (as ICO and BMP headers
// have them).
void Put(std::string& out, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Whether the pixel (x, y) of the 32 x 32 icon is inside its rounded square, and inside the white
// "T" drawn on it.
bool InSquare(int x, int y) {
    constexpr int r = 6;
    const int cx = x < r ? r : (x > 31 - r ? 31 - r : x);
    const int cy = y < r ? r : (y > 31 - r ? 31 - r : y);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}
bool InLetter(int x, int y) {
    const bool bar = y >= 7 && y <= 11 && x >= 7 && x <= 24;
    const bool stem = y >= 7 && y <= 25 && x >= 13 && x <= 18;
    return bar || stem;
}

}  // namespace

const std::string& FavIcon() {
    static const std::string icon = [] {
        constexpr int kSize = 32;
        constexpr unsigned kPixels = kSize * kSize * 4;
        constexpr unsigned kMask = kSize * 4;  // one bit a pixel, rows of 32 bits
        std::string ico;
        Put(ico, 0, 2);  // the icon directory: one image
        Put(ico, 1, 2);
        Put(ico, 1, 2);
        Put(ico, kSize, 1);  // its entry: 32 x 32, 32 bits a pixel, after the 22 header bytes
        Put(ico, kSize, 1);
        Put(ico, 0, 2);
        Put(ico, 1, 2);
        Put(ico, 32, 2);
        Put(ico, 40 + kPixels + kMask, 4);
        Put(ico, 22, 4);
        Put(ico, 40, 4);  // the bitmap's header: twice the height (the pixels and the mask)
        Put(ico, kSize, 4);
        Put(ico, kSize * 2, 4);
        Put(ico, 1, 2);
        Put(ico, 32, 2);
        Put(ico, 0, 4);
        Put(ico, kPixels + kMask, 4);
        ico.append(16, '\0');  // the rest of the header: no compression, sizes unsaid
        for (int row = kSize - 1; row >= 0; --row) {  // bottom up, blue green red alpha
            for (int x = 0; x < kSize; ++x) {
                if (!InSquare(x, row)) {
                    Put(ico, 0, 4);
                } else if (InLetter(x, row)) {
                    Put(ico, 0xFFFFFFFFu, 4);
                } else {
                    Put(ico, 0xFF1F5F99u, 4);  // the header's blue, opaque
                }
            }
        }
        ico.append(kMask, '\0');  // the alpha channel says what is transparent
        return ico;
    }();
    return icon;
}

namespace {

// A joint of the folder tree: the line from the top, the line to the bottom, the line to the
// right (to the folder), and a box with "+" (1) or "-" (2) on it (0: none). 16 x 20 pixels.
std::string Joint(bool top, bool bottom, bool right, int box) {
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"20\" "
        "viewBox=\"0 0 16 20\"><g stroke=\"#9aa5b1\" stroke-width=\"1\" fill=\"none\">";
    if (top) svg += "<line x1=\"8.5\" y1=\"0\" x2=\"8.5\" y2=\"10.5\"/>";
    if (bottom) svg += "<line x1=\"8.5\" y1=\"10.5\" x2=\"8.5\" y2=\"20\"/>";
    if (right) svg += "<line x1=\"8.5\" y1=\"10.5\" x2=\"16\" y2=\"10.5\"/>";
    svg += "</g>";
    if (box != 0) {
        svg +=
            "<rect x=\"4.5\" y=\"6.5\" width=\"8\" height=\"8\" fill=\"#fff\" stroke=\"#56616d\"/>"
            "<line x1=\"6\" y1=\"10.5\" x2=\"11\" y2=\"10.5\" stroke=\"#1f2933\"/>";
        if (box == 1) svg += "<line x1=\"8.5\" y1=\"8\" x2=\"8.5\" y2=\"13\" stroke=\"#1f2933\"/>";
    }
    return svg + "</svg>";
}

std::string Folder(bool open) {
    return std::string(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
               "viewBox=\"0 0 16 16\"><path d=\"M1.5 3.5h5l1.5 1.5h6.5v8.5h-13z\" fill=\"") +
           (open ? "#f6d77a" : "#e9c25a") + "\" stroke=\"#a27b14\"/>" +
           (open ? "<path d=\"M1.5 13.5l2.5-6h11l-2.5 6z\" fill=\"#fbe7a6\" stroke=\"#a27b14\"/>"
                 : "") +
           "</svg>";
}

std::string Arrow(bool down) {
    return std::string(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"16\" "
               "viewBox=\"0 0 14 16\"><path d=\"") +
           (down ? "M3 6h8l-4 5z" : "M3 10h8l-4-5z") + "\" fill=\"#1f5f99\"/></svg>";
}

}  // namespace

bool PageImage(const std::string& name, std::string& svg) {
    struct JointImage {
        std::string_view name;
        bool top, bottom, right;
        int box;
    };
    static constexpr JointImage kJoints[] = {
        {"at_space.gif", false, false, false, 0}, {"at_tb.gif", true, true, false, 0},
        {"at_tr.gif", true, false, true, 0},      {"at_trb.gif", true, true, true, 0},
        {"at_plustrb.gif", true, true, true, 1},  {"at_minustrb.gif", true, true, true, 2},
        {"at_plustr.gif", true, false, true, 1},  {"at_minustr.gif", true, false, true, 2},
        {"at_plusrb.gif", false, true, true, 1},  {"at_minusrb.gif", false, true, true, 2},
        {"at_plus.gif", false, false, true, 1},   {"at_minus.gif", false, false, true, 2},
    };
    for (const JointImage& j : kJoints) {
        if (name != j.name) continue;
        svg = Joint(j.top, j.bottom, j.right, j.box);
        return true;
    }
    if (name == "at_openfolder.gif" || name == "at_closefolder.gif") {
        svg = Folder(name == "at_openfolder.gif");
        return true;
    }
    if (name == "line2.gif") {
        // The short rules either side of a signature's number.
        svg =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6\" height=\"14\" "
            "viewBox=\"0 0 6 14\"><line x1=\"3\" y1=\"2\" x2=\"3\" y2=\"12\" "
            "stroke=\"#9aa5b1\"/></svg>";
        return true;
    }
    if (name == "up.gif" || name == "dn.gif") {
        svg = Arrow(name == "dn.gif");
        return true;
    }
    return false;
}

}  // namespace tessaron::web
