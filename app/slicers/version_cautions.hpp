// Version cautions: each slicer's files were checked against particular versions of it. A version
// outside the checked series is announced as a spoken caution; nothing is ever refused on the
// version number alone, and a version that cannot be read stays quiet (the structural checks at
// open and after every save still guard).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::slicers {

// A backend's `compat` part.
class VersionCaution {
 public:
  virtual ~VersionCaution() = default;

  // The "major.minor" series of a version text (an application string, a generator line, a bare
  // version), or "" when it cannot be read.
  virtual std::string series(std::string_view version_or_app) const = 0;

  // "" when the series is empty or checked; else the caution sentence, with `what` as its subject
  // ("This project", "Bambu Studio's settings file").
  std::string unverified_note(std::string_view version_or_app, std::string_view what) const;

  const std::vector<std::string>& verified_series() const { return verified_series_; }
  const std::string& verified_text() const { return verified_text_; }
  const std::string& product() const { return product_; }

 protected:
  VersionCaution(std::vector<std::string> verified_series, std::string verified_text, std::string product)
      : verified_series_(std::move(verified_series)),
        verified_text_(std::move(verified_text)),
        product_(std::move(product)) {}

 private:
  std::vector<std::string> verified_series_;
  std::string verified_text_;
  std::string product_;
};

// Bambu Studio writes "BambuStudio-02.08.02.61"; its series keeps the leading zeros ("02.08").
class BambuCompat : public VersionCaution {
 public:
  BambuCompat();
  std::string series(std::string_view version_or_app) const override;
};

// "Creality_Print V7.2.2.5483 Release" gives "7.2".
class CrealityCompat : public VersionCaution {
 public:
  CrealityCompat();
  std::string series(std::string_view version_or_app) const override;
};

// "PrusaSlicer 2.9.4", a generator line holding it, the engine's "PrusaSlicer-2.9.6 based on
// Slic3r" banner, or a bare "2.9.4" give "2.9".
class PrusaCompat : public VersionCaution {
 public:
  PrusaCompat();
  std::string series(std::string_view version_or_app) const override;
};

// How a member of the Orca family marks the projects it wrote.
struct VersionMarker {
  enum class Kind {
    metadata,     // its own metadata value: "OrcaSlicer-2.4.2"; only "{marker}-..." counts
    application,  // the Application value: "BambuStudio-1.4.1.2"; only "{marker}..." counts
  };
  Kind kind;
  std::string marker;
};

// An Orca-family slicer: its checked series, words and version marker come from its flavour. A
// project saved by another member of the family gives no series and so no caution.
class FamilyCompat : public VersionCaution {
 public:
  FamilyCompat(std::string display_name, std::vector<std::string> verified_series, std::string verified_text,
               VersionMarker marker);
  std::string series(std::string_view version_or_app) const override;

 private:
  VersionMarker marker_;
};

}  // namespace tolvane::slicers
