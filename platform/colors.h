// The named colours of the pictures and the form, as 0xRRGGBB.
#pragma once

#include <cstdint>

namespace rfim {

using Color = std::uint32_t;

// Colours carry no alpha byte, so one written straight into a canvas pixel needs 0xFF added to
// count as painted; clBlack and clCaptionText equal Canvas::Unpainted.
inline constexpr Color clBlack = 0x000000;
inline constexpr Color clWhite = 0xFFFFFF;
inline constexpr Color clRed = 0xFF0000;
inline constexpr Color clYellow = 0xFFFF00;
inline constexpr Color clLime = 0x00FF00;
inline constexpr Color clGreen = 0x008000;
inline constexpr Color clAqua = 0x00FFFF;
inline constexpr Color clBlue = 0x0000FF;
inline constexpr Color clFuchsia = 0xFF00FF;
inline constexpr Color clPurple = 0x800080;
inline constexpr Color clSilver = 0xC0C0C0;
inline constexpr Color clGray = 0x808080;
// The form's system colours are fixed values here, not read from the desktop.
inline constexpr Color clBtnFace = 0xF0F0F0;
inline constexpr Color clCaptionText = 0x000000;
inline constexpr Color clInactiveBorder = 0xF4F7FC;

}  // namespace rfim
