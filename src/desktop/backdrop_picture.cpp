#include "desktop/backdrop_picture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qb {

namespace {

constexpr int PASSES = 4;  // each one sums three neighbours: 81 in all along a line

}  // namespace

void soften_backdrop(platform::Desktop::Capture& picture) {
  const int width = picture.width;
  const int height = picture.height;
  if (width <= 0 || height <= 0) return;
  const std::size_t line = 3 * static_cast<std::size_t>(width);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (picture.bgra.size() != 4 * pixels) return;
  std::uint8_t* px = picture.bgra.data();

  // Along rows, in a row's buffer: four passes that add each value's left and right
  // neighbours (the edge pixel stands in for the one beyond it). Three colours a
  // pixel, summed rather than averaged (81 * 255 a row, 81 * 81 * 255 in all, fit).
  std::vector<std::uint32_t> rows(3 * pixels);
  std::vector<std::uint32_t> one(line), two(line);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = px + 4 * static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x)
      for (std::size_t c = 0; c < 3; ++c) one[3 * x + c] = in[4 * x + c];
    for (int pass = 0; pass < PASSES; ++pass) {
      const std::uint32_t* __restrict from = one.data();
      std::uint32_t* __restrict to = two.data();
      for (std::size_t c = 0; c < 3; ++c) {
        to[c] = 2 * from[c] + (width > 1 ? from[c + 3] : from[c]);
        if (width > 1) to[line - 3 + c] = 2 * from[line - 3 + c] + from[line - 6 + c];
      }
      for (std::size_t i = 3; i + 3 < line; ++i) to[i] = from[i - 3] + from[i] + from[i + 3];
      std::swap(one, two);
    }
    std::copy(one.begin(), one.end(), rows.begin() + line * y);
  }

  // Along columns the same four passes are one sum of nine rows with these weights,
  // a whole row at a time so that every loop runs along memory.
  static constexpr std::uint32_t WEIGHTS[9] = {1, 4, 10, 16, 19, 16, 10, 4, 1};
  // The saturation matrix of the usual colour filter, in the picture's own values.
  const float s = BACKDROP_SATURATION;
  const float m[3][3] = {{0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s},
                         {0.213f - 0.213f * s, 0.715f + 0.285f * s, 0.072f - 0.072f * s},
                         {0.213f - 0.213f * s, 0.715f - 0.715f * s, 0.072f + 0.928f * s}};
  const float whole = 1.0f / (81.0f * 81.0f);
  const auto byte = [](float v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
  };
  std::vector<std::uint32_t> sum(line);
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0u);
    for (int k = 0; k < 9; ++k) {
      const std::uint32_t* __restrict from =
          rows.data() + line * std::clamp(y + k - 4, 0, height - 1);
      std::uint32_t* __restrict to = sum.data();
      const std::uint32_t w = WEIGHTS[k];
      for (std::size_t i = 0; i < line; ++i) to[i] += w * from[i];
    }
    std::uint8_t* out = px + 4 * static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x, out += 4) {
      const float b = sum[3 * x] * whole, g = sum[3 * x + 1] * whole, r = sum[3 * x + 2] * whole;
      out[0] = byte(m[2][0] * r + m[2][1] * g + m[2][2] * b);
      out[1] = byte(m[1][0] * r + m[1][1] * g + m[1][2] * b);
      out[2] = byte(m[0][0] * r + m[0][1] * g + m[0][2] * b);
    }
  }
}

}  // namespace qb
