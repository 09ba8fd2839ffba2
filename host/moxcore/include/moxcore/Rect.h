#pragma once

namespace moxcore {

// A rectangle of four fields: left, top, width, height.
template <typename T>
struct RectT {
  T left = 0;
  T top = 0;
  T width = 0;
  T height = 0;
};

}  // namespace moxcore
