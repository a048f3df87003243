// Inputs for the benchmarks, made in code: the same every run, never checked in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "geometry/mesh.hpp"

namespace tolvane::bench {

// A stylesheet of about `bytes` bytes, shaped like a real one (selectors, custom properties,
// media queries), for serving as a static file.
std::string generated_stylesheet(std::size_t bytes);

// The inside of a main landmark as a busy page of the program would have it: headings, a table
// of object names full of characters that need escaping, lists, and post forms made by
// button_form. A few KB.
std::string review_page_body();

// An application/x-www-form-urlencoded body of at least `bytes` bytes: many short fields, repeated
// names, percent-escaped UTF-8, "+" spaces and a few long text values.
std::string generated_form_body(std::size_t bytes);

// Prose of at least `bytes` bytes in which about one character in fifteen needs escaping in markup.
std::string generated_markup_text(std::size_t bytes);

// At least `bytes` bytes of mostly valid UTF-8 (ASCII, two-, three- and four-byte characters)
// with ill-formed sequences sprinkled in: stray continuation bytes, cut sequences, overlong forms,
// surrogates, bytes that never occur in UTF-8.
std::string generated_mixed_utf8(std::size_t bytes);

// A ball of radius 20 mm with its bottom cut off flat at -12 mm: `slices` around, `rings` from
// the top pole down to the cut, 2 x slices x rings triangles, wound counter-clockwise from outside.
geometry::Mesh cut_ball(std::uint32_t slices, std::uint32_t rings);
// A 40 x 30 x 20 mm box whose every side is a grid x grid mesh of squares cut in two.
geometry::Mesh fine_box(std::uint32_t grid);

// The inside of a <mesh> element as the slicer writes it, about `bytes` long (within a few
// percent): vertex lines with short decimals, then about twice as many triangle lines. The vertices
// lie within `spans_mm` of the origin: x from 0 up, y from 0 down, z from 0 up; the default spreads
// them over most of a 256 mm plate, a span of 10 makes a small object with very many triangles.
std::string slicer_mesh_lines(std::size_t bytes, std::array<std::size_t, 3> spans_mm = {257, 131, 61});

}  // namespace tolvane::bench
