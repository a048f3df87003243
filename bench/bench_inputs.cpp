/*
 * Builds benchmark text and meshes in memory, from arguments and constants alone. Each generator
 * that needs variety starts its own pseudo-random sequence from the same seed, so its output does
 * not depend on what was generated before. Generators given a byte count append whole pieces until
 * it is reached; the stylesheet is then trimmed, while the slicer text works out its line count
 * beforehand from sample lines. The mesh functions use no random numbers: they push vertices
 * before the triangles that index them, so the order of the vertices and the index arithmetic in
 * `at` must change together.
 */
#include "bench_inputs.hpp"

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "web/page_shell.hpp"

namespace tolvane::bench {
namespace {

// A fixed-seed generator, so every run measures the same bytes.
class Sequence {
 public:
  // A 32-bit xorshift step. It maps nonzero states to nonzero states, but zero would stay zero for
  // ever, so the seed must not be 0. Changing a shift or the seed changes the bytes of every input
  // drawn from it.
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // The limit must be at least 1, as it divides; below(8) gives 0 to 7.
  std::size_t below(std::size_t limit) { return next() % limit; }
  template <class Array>
  const auto& pick(const Array& items) {
    return items[below(items.size())];
  }

 private:
  std::uint32_t state_ = 2463534242u;
};

constexpr std::array<std::string_view, 12> WORDS = {
    "bracket", "lid",   "gear",    "spool", "holder", "hinge",
    "clip",    "base",  "support", "plate", "knob",   "cover"};

}  // namespace

// The result is exactly `bytes` + 1 long: rules are added until the size is reached, the text is
// cut, and a newline follows.
std::string generated_stylesheet(std::size_t bytes) {
  static constexpr std::array<std::string_view, 8> properties = {
      "color: var(--text);", "background: var(--surface);", "margin: 0 0 1rem;", "padding: 0.5rem 1rem;",
      "border: 2px solid var(--border);", "font-size: 1.125rem;", "line-height: 1.5;",
      "outline: 3px solid var(--focus); outline-offset: 2px;"};
  Sequence random;
  std::string css =
      ":root {\n  --text: #111;\n  --surface: #fff;\n  --border: #555;\n  --focus: #0b57d0;\n}\n"
      "@media (prefers-color-scheme: dark) {\n  :root { --text: #eee; --surface: #121212; --border: #aaa; }\n}\n";
  // The rule number goes into the class name, so no two rules share a selector even when the same
  // words are drawn.
  for (int rule = 0; css.size() < bytes; ++rule) {
    css += ".";
    css += random.pick(WORDS);
    css += '-';
    css += std::to_string(rule);
    css += ' ';
    css += random.pick(WORDS);
    css += ":focus-visible {\n";
    // The count is drawn once, before the properties: 2 + 0..3 gives two to five declarations, and
    // one may repeat within a rule.
    for (std::size_t i = 0, n = 2 + random.below(4); i < n; ++i) {
      css += "  ";
      css += random.pick(properties);
      css += "\n";
    }
    css += "}\n";
  }
  // The loop leaves at least `bytes` characters, so this only shortens and adds no zero bytes. The
  // cut may fall inside a rule, or inside the opening blocks when `bytes` is small.
  css.resize(bytes);
  css += "\n";
  return css;
}

std::string review_page_body() {
  using web::button_form;
  using web::esc;
  std::string body = "<h1>Review the project</h1>\n";
  body += "<p>" + esc("Project \"Desk organiser <v2>\" - Mike's & Anna's parts, 0.4 mm nozzle.") + "</p>\n";
  body += "<h2>Objects on the plate</h2>\n<table>\n<caption>Objects, their size and filament</caption>\n"
          "<thead><tr><th scope=\"col\">Name</th><th scope=\"col\">Size</th><th scope=\"col\">Filament</th>"
          "<th scope=\"col\">Actions</th></tr></thead>\n<tbody>\n";
  Sequence random;
  for (int i = 1; i <= 12; ++i) {
    // The number makes each name distinct, while the angle brackets, ampersand and quotes give esc
    // work in every row.
    std::string name = std::string(random.pick(WORDS)) + " <" + std::to_string(i) + "> & \"" +
                       std::string(random.pick(WORDS)) + "'s\"";
    // The sizes follow from the row number: row 1 is 23 by 16 by 5 mm, row 12 is 56 by 27 by 6 mm.
    // The heights cycle through 4 to 8.
    body += "<tr><th scope=\"row\">" + esc(name) + "</th><td>" + std::to_string(20 + i * 3) + " by " +
            std::to_string(15 + i) + " by " + std::to_string(4 + i % 5) + " mm</td><td>" +
            esc(i % 2 ? "PLA \"Galaxy Black\"" : "PETG <translucent>") + "</td><td>" +
            button_form("/project/object/remove", "Remove " + name, {{"object", std::to_string(i)}}, "button",
                         std::nullopt, "remove-" + std::to_string(i)) +
            "</td></tr>\n";
  }
  body += "</tbody>\n</table>\n<h2>Before you print</h2>\n<ul>\n";
  for (std::string_view warning : {"The first layer is thin for a 0.6 mm nozzle & may not stick.",
                                   "Object <3> hangs over the edge of the plate by 2 mm.",
                                   "Supports are off; \"hinge\" has overhangs steeper than 60 degrees."})
    body += "<li>" + esc(warning) + "</li>\n";
  body += "</ul>\n<h2>Actions</h2>\n";
  body += button_form("/project/slice", "Slice the plate", {{"plate", "1"}}, "button primary", std::nullopt, "slice");
  body += button_form("/project/save", "Save the project", {{"target", "Desk organiser <v2>.3mf"}}, "button");
  body += button_form("/project/close", "Close the project", {}, "button",
                       "Unsaved changes are lost when the project closes.", "close");
  return body;
}

// Stops after the field that reaches `bytes`, so the body ends on a whole field; zero gives an
// empty body.
std::string generated_form_body(std::size_t bytes) {
  static constexpr std::array<std::string_view, 6> values = {
      "Desk+organiser+%3Cv2%3E", "0.2",  "caf%C3%A9+%E2%82%AC+5", "on", "",
      "a%26b%3Dc%2Bd+%F0%9F%98%80"};
  Sequence random;
  std::string body;
  // One field is the most the body can overshoot by. The longest, a note of 200 words, stays under
  // 1,700 bytes, so the buffer does not grow again.
  body.reserve(bytes + 4096);
  for (int i = 0; body.size() < bytes; ++i) {
    if (!body.empty()) body += '&';
    // Out of eight equal draws one gives an object, one a note and six a setting, so short fields
    // dominate by number and notes by bytes.
    switch (random.below(8)) {
      case 0:  // a field name that comes back again and again, as selected objects do
        body += "object=" + std::to_string(random.below(500));
        break;
      case 1: {  // a long text, as a notes field would hold
        body += "notes=";
        for (int word = 0; word < 200; ++word) {
          body += random.pick(WORDS);
          // Each 17th word is followed by an encoded line break instead of a space, which makes 11
          // breaks in 200 words.
          body += word % 17 == 16 ? "%0D%0A" : "+";
        }
        break;
      }
      default:
        // The field's position is in its name, so setting names do not repeat, unlike object and
        // notes.
        body += "setting_" + std::to_string(i) + "=";
        body += random.pick(values);
    }
  }
  return body;
}

std::string generated_markup_text(std::size_t bytes) {
  static constexpr std::array<std::string_view, 8> pieces = {
      "The part ", "fits <inside> ", "the \"lid\" ", "& the base; ", "it's ", "ready to print. ",
      "Layer height 0.2 mm, ", "infill 15 %. "};
  Sequence random;
  std::string text;
  text.reserve(bytes + 64);
  while (text.size() < bytes) text += random.pick(pieces);
  return text;
}

std::string generated_mixed_utf8(std::size_t bytes) {
  // The five ill-formed pieces must stay last, because the draw below finds them by counting back
  // from the end. Some literals are split in two because a hex escape takes in every hex digit
  // after it: without the split, the "5" or "e" would join the escape.
  static constexpr std::array<std::string_view, 14> pieces = {
      "plain ascii text ", "caf\xC3\xA9 ", "\xE2\x82\xAC" "5 ", "\xF0\x9F\x98\x80 ", "\xE4\xB8\xAD\xE6\x96\x87 ",
      "Stra\xC3\x9F" "e ", "more words here ", "and a few more ", "0.4 mm nozzle ",
      // ill-formed: stray continuation, cut sequence, overlong, surrogate, never-valid bytes
      "\x80", "caf\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF\xFE"};
  Sequence random;
  std::string text;
  text.reserve(bytes + 64);
  while (text.size() < bytes) {
    // Ill-formed pieces (the last five) come about once in twenty.
    std::size_t at = random.below(20) == 0 ? pieces.size() - 5 + random.below(5) : random.below(pieces.size() - 5);
    text += pieces[at];
  }
  return text;
}

// Vertex 0 is the top pole, then come the rings from the top down, then the centre of the flat
// cut. Neighbouring triangles share vertices, so the surface is closed. Needs at least 1 ring and
// 3 slices.
geometry::Mesh cut_ball(std::uint32_t slices, std::uint32_t rings) {
  // The cosine of the last ring's angle is -0.6, which puts the cut at 20 x -0.6 = -12 mm, where
  // the ring's radius is 16 mm.
  const double r = 20, lowest_polar = std::acos(-0.6);
  geometry::Mesh mesh;
  mesh.vertices.push_back({0, 0, r});
  for (std::uint32_t k = 1; k <= rings; ++k) {
    double polar = lowest_polar * k / rings;
    for (std::uint32_t j = 0; j < slices; ++j) {
      double around = 2 * M_PI * j / slices;
      mesh.vertices.push_back({r * std::sin(polar) * std::cos(around), r * std::sin(polar) * std::sin(around),
                               r * std::cos(polar)});
    }
  }
  const auto centre = static_cast<std::uint32_t>(mesh.vertices.size());
  mesh.vertices.push_back({0, 0, r * std::cos(lowest_polar)});
  // Rings count from 1 because the pole takes index 0, and j wraps so that the last slice joins
  // the first. With 4 slices, at(1, 4) is 1 again and at(2, 3) is 8.
  auto at = [&](std::uint32_t ring, std::uint32_t j) { return 1 + (ring - 1) * slices + j % slices; };
  for (std::uint32_t j = 0; j < slices; ++j) mesh.triangles.push_back({0, at(1, j), at(1, j + 1)});
  for (std::uint32_t k = 1; k < rings; ++k)
    for (std::uint32_t j = 0; j < slices; ++j) {
      mesh.triangles.push_back({at(k, j), at(k + 1, j), at(k + 1, j + 1)});
      mesh.triangles.push_back({at(k, j), at(k + 1, j + 1), at(k, j + 1)});
    }
  // The rim is walked backwards here, so that the flat face points down and out of the ball.
  for (std::uint32_t j = 0; j < slices; ++j) mesh.triangles.push_back({centre, at(rings, j + 1), at(rings, j)});
  return mesh;
}

// Each side has its own vertices, so points on the box's edges occur once per side: a grid of 1
// gives 24 vertices and 12 triangles. The grid must be at least 1, as it divides.
geometry::Mesh fine_box(std::uint32_t grid) {
  const geometry::Vec3 size = {40, 30, 20};
  geometry::Mesh mesh;
  // Each side: the axis it faces, the direction, and two in-plane axes ordered so that u x v points out.
  struct Side {
    int normal, u, v;
    bool high;
  };
  const Side sides[] = {{2, 1, 0, false}, {2, 0, 1, true}, {1, 0, 2, false}, {1, 2, 0, true}, {0, 2, 1, false}, {0, 1, 2, true}};
  for (const Side& side : sides) {
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (std::uint32_t i = 0; i <= grid; ++i)
      for (std::uint32_t j = 0; j <= grid; ++j) {
        geometry::Vec3 p{};
        p[side.normal] = side.high ? size[side.normal] : 0;
        p[side.u] = size[side.u] * i / grid;
        p[side.v] = size[side.v] * j / grid;
        mesh.vertices.push_back(p);
      }
    auto at = [&](std::uint32_t i, std::uint32_t j) { return base + i * (grid + 1) + j; };
    for (std::uint32_t i = 0; i < grid; ++i)
      for (std::uint32_t j = 0; j < grid; ++j) {
        // Both triangles turn from u towards v, so the axis order in `sides` alone decides which
        // way they face.
        mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
  }
  return mesh;
}

// Each span must be at least 1, as it is used as a divisor.
std::string slicer_mesh_lines(std::size_t bytes, std::array<std::size_t, 3> spans_mm) {
  char line[160];
  // Both lambdas overwrite the shared `line` and return its length, so a line must be used before
  // the next call. With the default spans, vertex 300 is x 43.0300, y -38.300, z 56.00300.
  auto vertex_line = [&](std::size_t v) {
    return std::snprintf(line, sizeof line, "     <vertex x=\"%zu.%04zu\" y=\"-%zu.%03zu\" z=\"%zu.%05zu\"/>\n",
                         v % spans_mm[0], v % 9973, v % spans_mm[1], v % 997, v % spans_mm[2], v % 99991);
  };
  // Triangles 2a and 2a + 1 both start at vertex a and share a + 1; the remainder wraps the last
  // ones round to the first vertices.
  auto triangle_line = [&](std::size_t t, std::size_t vertices) {
    const std::size_t a = t / 2;
    return std::snprintf(line, sizeof line, "     <triangle v1=\"%zu\" v2=\"%zu\" v3=\"%zu\"/>\n", a,
                         (a + 1) % vertices, (a + 2 + t % 2) % vertices);
  };
  // The lines' mean length over a first guess of the count gives the count that makes `bytes`.
  const std::size_t guess = std::max<std::size_t>(3, bytes / 158);
  constexpr std::size_t SAMPLES = 256;
  std::size_t sampled = 0;
  for (std::size_t i = 0; i < SAMPLES; ++i) {
    // Samples are spread over the whole index range because longer numbers make longer lines.
    const std::size_t v = i * guess / SAMPLES + i % 7;
    sampled += static_cast<std::size_t>(vertex_line(v) + triangle_line(2 * v, guess) + triangle_line(2 * v + 1, guess));
  }
  // A sample is one vertex line and its two triangle lines. If they average 160 bytes, `sampled`
  // is 40,960 and 1,000,000 bytes give 6,250 vertices. Multiplying first keeps the fraction of the
  // mean.
  const std::size_t vertices = std::max<std::size_t>(3, bytes * SAMPLES / sampled);
  std::string text = "    <vertices>\n";
  text.reserve(bytes + bytes / 8);
  for (std::size_t v = 0; v < vertices; ++v) text.append(line, static_cast<std::size_t>(vertex_line(v)));
  text += "    </vertices>\n    <triangles>\n";
  for (std::size_t t = 0; t < 2 * vertices; ++t) text.append(line, static_cast<std::size_t>(triangle_line(t, vertices)));
  return text + "    </triangles>\n";
}

}  // namespace tolvane::bench
