// The mesh reader on generated models of 1 and 10 million triangles: megabytes of model text read
// per second and the peak memory of the process. Usage: bench_mesh [millions of triangles...]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/mesh.hpp"
#include "project/mesh_text.hpp"

namespace {

// A grid-like mesh written the way the slicers write theirs: one vertex or triangle per line.
std::string generated_model(std::size_t triangles) {
  // Leaves room for the two indices after the largest start: 10 triangles get 8 vertices, and the
  // last triangle uses 4, 5 and 6. Even 0 triangles leave 3 vertices, so the remainder below never
  // divides by zero.
  std::size_t vertices = triangles / 2 + 3;
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n <resources>\n"
      "  <object id=\"1\" type=\"model\">\n   <mesh>\n    <vertices>\n";
  // Room for one triangle line and half a vertex line per triangle. Growing step by step would
  // hold two copies of the text at times and raise the peak that is reported.
  text.reserve(triangles * 110);
  char line[160];
  for (std::size_t i = 0; i < vertices; ++i) {
    // Rows of 1000 points: vertex 2500 is x 68.5, y 0.422, z 1.9825.
    int n = std::snprintf(line, sizeof line, "     <vertex x=\"%.6f\" y=\"%.6f\" z=\"%.6f\"/>\n", (i % 1000) * 0.137,
                          (i / 1000) * 0.211, (i % 97) * 0.0731 - 3.5);
    text.append(line, static_cast<std::size_t>(n));
  }
  text += "    </vertices>\n    <triangles>\n";
  for (std::size_t i = 0; i < triangles; ++i) {
    std::size_t a = (i / 2) % (vertices - 2);
    int n = std::snprintf(line, sizeof line, "     <triangle v1=\"%zu\" v2=\"%zu\" v3=\"%zu\"/>\n", a, a + 1, a + 2);
    text.append(line, static_cast<std::size_t>(n));
  }
  text += "    </triangles>\n   </mesh>\n  </object>\n </resources>\n</model>\n";
  return text;
}

// Linux gives ru_maxrss in kilobytes. It is a high-water mark that does not fall when memory is
// freed.
long peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> millions = {1, 10};
  if (argc > 1) {
    millions.clear();
    // Fractions work: 0.5 means 500,000 triangles. List sizes in rising order, or a smaller run
    // shows the peak of a larger one before it.
    for (int i = 1; i < argc; ++i) millions.push_back(std::atof(argv[i]));
  }
  std::printf("%-12s %10s %10s %12s %14s\n", "triangles", "text MB", "seconds", "MB/s", "peak memory MB");
  for (double count : millions) {
    std::string text = generated_model(static_cast<std::size_t>(count * 1e6));
    // Taken after the text is built and before parsing, so the rise up to the final reading comes
    // from the reader.
    long before = peak_megabytes();
    auto start = std::chrono::steady_clock::now();
    // The "1" matches the object id written by generated_model.
    tolvane::geometry::Mesh mesh = tolvane::project::parse_mesh(text, "1");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double megabytes = static_cast<double>(text.size()) / 1e6;
    std::printf("%-12zu %10.1f %10.3f %12.1f %14ld (text alone %ld)\n", mesh.triangles.size(), megabytes, seconds,
                megabytes / seconds, peak_megabytes(), before);
  }
  std::printf("target: 300 MB/s or more of model text\n");
  return 0;
}
