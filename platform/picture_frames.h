// The framed shapes under the form's pictures: the brush shows where a picture is unpainted,
// the one-pixel pen outlines it.
#pragma once

#include "platform/colors.h"

namespace rfim {

struct PictureFrame {
    Color brush;
    Color pen;
};

inline constexpr PictureFrame Shape1Frame{clWhite, clWhite};         // under Image1
inline constexpr PictureFrame Shape2Frame{clCaptionText, clYellow};  // under Image2
inline constexpr PictureFrame Shape3Frame{clWhite, clWhite};         // under Image3
inline constexpr PictureFrame Shape4Frame{clWhite, clWhite};         // under Image4
inline constexpr PictureFrame Shape22Frame{clWhite, clBlack};        // under Image5

}  // namespace rfim
