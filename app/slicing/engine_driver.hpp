// A slicer's headless engine as a backend part: it starts the slice job that fits the engine.
// Bambu Studio's engine is the job of slice_job.hpp as it stands; other engines derive their job
// from it and change the command and the outcome judgement.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "slicing/slice_job.hpp"

namespace tolvane::slicing {

class EngineDriver {
 public:
  virtual ~EngineDriver() = default;
  // Starts slicing `project` (plate 0 for every plate) with the engine at `exe`.
  virtual std::shared_ptr<SliceJob> start_slice(const std::string& exe, const std::filesystem::path& project, int plate,
                                                SliceJob::FinishCallback on_finish) const = 0;
};

// Bambu Studio's engine: "result.json" in the run folder is the only truth.
class BambuEngine : public EngineDriver {
 public:
  std::shared_ptr<SliceJob> start_slice(const std::string& exe, const std::filesystem::path& project, int plate,
                                        SliceJob::FinishCallback on_finish) const override {
    return SliceJob::start(exe, project, plate, std::move(on_finish));
  }
};

}  // namespace tolvane::slicing
