// The window description: a form and its components as data, read by Form::Create.
#pragma once

#include <cstdint>

namespace ui {

// Colours: an RGB value, or a system colour index with the high bit set.
using Colour = std::uint32_t;
inline constexpr Colour SystemColour(int index) { return 0x80000000u | static_cast<std::uint32_t>(index); }
inline constexpr Colour Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
}
inline constexpr Colour clBtnFace = SystemColour(15);    // COLOR_BTNFACE
inline constexpr Colour clWindowText = SystemColour(8);  // COLOR_WINDOWTEXT
inline constexpr Colour clNavy = Rgb(0, 0, 128);
inline constexpr Colour clRed = Rgb(255, 0, 0);

// A negative height is the character height in pixels.
struct FontSpec {
    const char* face;
    int height;
    Colour colour;
    bool bold;
};

enum class ComponentKind { Panel, Label, SpeedButton, Image, ProgressBar, Timer };

struct ComponentSpec {
    const char* name;
    ComponentKind kind;
    const char* parent;  // the form's name or a panel's
    int left, top, width, height;
    const char* caption;   // labels and buttons
    FontSpec font;         // labels and buttons
    int command;           // buttons: the command the click sends to the form
    const char* resource;  // images: the RCDATA resource holding the picture
};

struct FormSpec {
    const char* name;
    int clientWidth, clientHeight;
    Colour colour;
    FontSpec font;
    const char* cancelButton;  // the speed button Escape presses; nullptr for none
};

}  // namespace ui
