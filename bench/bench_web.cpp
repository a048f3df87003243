// The pure functions every request runs through: form parsing, page rendering, escaping and the
// UTF-8 repair of outside text. Throughput is reported per input byte.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_inputs.hpp"
#include "web/page_shell.hpp"
#include "web/url_encoding.hpp"
#include "text/utf8.hpp"

namespace {

using namespace tolvane;

constexpr std::size_t MIB = 1024 * 1024;

void form_parse_large(benchmark::State& state) {
  const std::string body = bench::generated_form_body(MIB);
  for (auto _ : state) {
    web::FormData form = web::FormData::parse(body);
    benchmark::DoNotOptimize(form);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(form_parse_large)->Unit(benchmark::kMillisecond);

// The everyday case: a button's post with a couple of hidden fields.
void form_parse_button_post(benchmark::State& state) {
  const std::string body = "object=12&name=Desk+organiser+%3Cv2%3E&plate=1&confirm=on";
  for (auto _ : state) {
    web::FormData form = web::FormData::parse(body);
    benchmark::DoNotOptimize(form);
  }
}
BENCHMARK(form_parse_button_post);

void page_render(benchmark::State& state) {
  const std::string body = bench::review_page_body();
  const web::PageOptions options{.msg = "Saved \"Desk organiser <v2>.3mf\" & made a backup.",
                                 .project = "Desk organiser <v2>.3mf"};
  std::size_t size = 0;
  for (auto _ : state) {
    std::string html = web::page("Review the project", body, options);
    size = html.size();
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["page_bytes"] = static_cast<double>(size);
}
BENCHMARK(page_render);

// The body itself: escaping every name and making every button form, as a route does per request.
void page_body_build(benchmark::State& state) {
  for (auto _ : state) {
    std::string body = bench::review_page_body();
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(page_body_build);

void esc_large(benchmark::State& state) {
  const std::string text = bench::generated_markup_text(MIB);
  for (auto _ : state) {
    std::string escaped = web::esc(text);
    benchmark::DoNotOptimize(escaped);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(esc_large)->Unit(benchmark::kMillisecond);

void to_valid_utf8_mixed(benchmark::State& state) {
  const std::string text = bench::generated_mixed_utf8(MIB);
  for (auto _ : state) {
    std::string repaired = tolvane::text::to_valid_utf8(text);
    benchmark::DoNotOptimize(repaired);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(to_valid_utf8_mixed)->Unit(benchmark::kMillisecond);

// The check every POST body passes before it is parsed.
void is_valid_utf8_large(benchmark::State& state) {
  const std::string text = tolvane::text::to_valid_utf8(bench::generated_mixed_utf8(MIB));
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::text::is_valid_utf8(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(is_valid_utf8_large)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
