/*
 * Runs four checks on one project and turns what they find into sentences for the user. A Check
 * object holds what they share: the view of the session, the settings read through it, and the set
 * of objects that could not be measured. Three checks go object by object through for_object, so a
 * failure costs one object and not the whole run; the spiral check needs settings alone. Mesh
 * measurements come from object_measures, wording from the helpers. The four checks must have run
 * before unchecked() is asked, because they fill the set it reads.
 */
#include "analysis/preflight.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <set>

#include "analysis/object_measures.hpp"
#include "analysis/preflight_settings.hpp"
#include "analysis/preflight_words.hpp"
#include "stores/diagnostics_log.hpp"
#include "text/join.hpp"
#include "text/utf8.hpp"

namespace tolvane::analysis {
namespace {

using project::Footprint;
using project::ProjectObject;
using project::ProjectSession;

// Measurements within this of a limit do not cross it.
constexpr double LIMIT_SLACK = 1e-6;

// A height or distance limit of the printer counts only when it is above 0: a printable height of
// 0 or -3 mm is a profile's placeholder, and "prints up to -3 mm" would be said of every object.
std::optional<double> positive(std::optional<double> limit) {
  // A limit that is not a number fails this comparison too, so callers see it as absent and skip
  // the rule that needs it.
  if (limit && *limit > 0) return limit;
  return std::nullopt;
}

// One warnings call: one view, its settings, and the objects that could not be checked.
class Check {
 public:
  // Members are initialised in the order they are declared, not in the order written here.
  // settings_ is built from now_, so now_ has to stay declared before it.
  Check(const ProjectSession& session, const PreflightKeys& keys)
      : session_(session), now_(session.view()), settings_(session, now_, keys) {}

  std::vector<Warning> supports();
  std::vector<Warning> clearances();
  std::vector<Warning> placement();
  std::vector<Warning> spiral();

  // The names of the objects left unchecked, in file order.
  std::vector<std::string> unchecked() const {
    // The set is sorted by id and holds each id once, however many checks failed on that object.
    // Walking the settings' object list instead of the set gives the names in file order.
    std::vector<std::string> names;
    for (const ProjectObject& object : settings_.objects())
      if (unchecked_.count(object.id)) names.push_back(object.name);
    return names;
  }

 private:
  // Runs one object's part of a check; an object that cannot be measured, or whose check fails,
  // is left unchecked (and a failure logged) while the other objects go on.
  void for_object(const ProjectObject& object, const std::function<void()>& step) {
    // The step runs before this call returns, so lambdas passed in may capture locals by
    // reference. A return inside such a lambda leaves the current object only, and the caller's
    // loop goes on. Warnings the step added before it threw stay in the list, so one object can
    // have both a warning and an entry among the unchecked. Exceptions not derived from
    // std::exception pass through.
    try {
      step();
    } catch (const std::exception& error) {
      stores::diagnostics::log_exception("the pre-flight check of " + object.name, error);
      unchecked_.insert(object.id);
    }
  }
  std::optional<Footprint> footprint(const ProjectObject& object) {
    std::optional<Footprint> found = object_footprint(session_, now_, object.id);
    // A missing measurement is no exception, so for_object would not notice it. It has to be
    // recorded here, or the object would drop out without a trace.
    if (!found) unchecked_.insert(object.id);
    return found;
  }
  std::optional<geometry::OverhangReport> overhang(const ProjectObject& object, double threshold) {
    std::optional<geometry::OverhangReport> found = object_overhang(session_, now_, object.id, threshold);
    if (!found) unchecked_.insert(object.id);
    return found;
  }
  // " (plate 2)" when the project has several plates and the object is on an existing one.
  std::string where(const ProjectObject& object) const {
    std::optional<ObjectPlate> plate = settings_.plate_of(object.id);
    if (settings_.plates().size() <= 1 || !plate || plate->id.empty()) return "";
    return " (plate " + plate->id + ")";
  }

  // The session is held by reference and must outlive the Check.
  const ProjectSession& session_;
  const ProjectSession::View now_;
  const PreflightSettings settings_;
  std::set<std::string> unchecked_;
};

// ---- Check 1: supports ----------------------------------------------------------------------

std::vector<Warning> Check::supports() {
  std::vector<Warning> found;
  for (const ProjectObject& object : settings_.objects()) {
    for_object(object, [&] {
      // An object with supports switched on has nothing to warn about, and leaving here also
      // spares measuring its mesh.
      if (settings_.supports_on(object.id)) return;
      const Threshold threshold = settings_.threshold(object.id);
      std::optional<geometry::OverhangReport> report = overhang(object, threshold.degrees);
      // Written as a negated comparison so that an area that is not a number also ends here, as
      // zero does.
      if (!report || !(report->area > 0)) return;
      // An overhang is dropped only if it is small by both measures: under 100 mm² and under 1 %
      // of the report's total. With 40 mm² out of 10000 the share limit is 100, so it is dropped;
      // with 40 out of 3000 the limit is 30, so it is reported.
      if (report->area < SIGNIFICANT_MM2 && report->area < SIGNIFICANT_SHARE * report->total) return;
      const std::string rule =
          "less than " + plain_decimal(threshold.degrees) + " degrees from horizontal, " +
          (threshold.from_file ? "your overhang angle threshold"
                               : "the usual rule of thumb because the project's threshold could not be read");
      const std::string flattest =
          report->flattest < 1 ? "fully horizontal" : "at " + whole_number(report->flattest) + " degrees from horizontal";
      found.push_back({"supports", object.id,
                       object.name + where(object) + ": supports are off, but " + area_words(report->area) +
                           " of it faces downward at " + rule + ", with nothing underneath. The flattest part is " +
                           flattest + ", " + overhang_heights(report->lowest.value_or(0), report->highest.value_or(0)) +
                           ". The slicer would put supports there if supports were on - see the Support tab - unless "
                           "you know these are short bridges the printer can span."});
    });
  }
  return found;
}

// ---- Check 2: clearances when printing one object at a time ---------------------------------

struct Standing {
  // Points at an object it does not own, so the object list has to outlive every Standing made
  // from it. The box holds the minimum x, y, z and then the maximum x, y, z, which is why the
  // height read here is the top edge above the plate and not the object's own extent.
  const ProjectObject* object;
  std::optional<ObjectPlate> plate;
  Footprint footprint;
  double height() const { return footprint.bbox[5]; }
  double min_y() const { return footprint.bbox[1]; }
  double max_y() const { return footprint.bbox[4]; }
};

std::vector<Warning> Check::clearances() {
  // Without a plate printed by object no clearance rule applies, so no mesh is measured at all.
  if (!settings_.any_by_object()) return {};
  const PreflightKeys& keys = settings_.keys();
  const std::optional<double> lid = positive(settings_.number(keys.height_to_lid));
  const std::optional<double> rod = positive(settings_.number(keys.height_to_rod));
  // A missing distance becomes 0 rather than switching the rod rule off: the band is then the bare
  // overlap in y.
  const double dist_to_rod = positive(settings_.number(keys.dist_to_rod)).value_or(0);
  const std::optional<double> radius = positive(settings_.number(keys.radius));

  // Measured once here and used by all three rules below. Objects on plates printed by layer, and
  // those without a footprint, never get in, so the rules need not ask about either again.
  std::vector<Standing> standing;
  for (const ProjectObject& object : settings_.objects()) {
    for_object(object, [&] {
      std::optional<ObjectPlate> plate = settings_.plate_of(object.id);
      if (!settings_.by_object(plate)) return;
      if (std::optional<Footprint> found = footprint(object)) standing.push_back({&object, plate, std::move(*found)});
    });
  }
  std::vector<Warning> found;
  if (lid) {
    for (const Standing& s : standing) {
      // The lid rule judges each object alone, with no neighbour needed. The slack keeps an object
      // exactly as tall as the limit from being reported through rounding.
      if (!(s.height() > *lid + LIMIT_SLACK)) continue;
      MmTexts texts = mm_against(*lid, {s.height()});
      found.push_back({"lid", s.object->id,
                       s.object->name + ": " + texts.measured[0] +
                           " mm tall, but by-object printing on this printer allows at most " + texts.limit + " mm - the printhead's clearance to the lid. Print by layer (Others tab, print "
                           "sequence), or lower or lay down the object."});
    }
  }
  if (rod) {
    // Two objects share a band when their y ranges, widened by the rod distance, meet on the same
    // plate; x plays no part. With a distance of 40, an object at y 0 to 20 and one at y 50 to 70
    // are in band, since 50 is not beyond 20 + 40. With a distance of 0 they are not. The test
    // gives the same answer with the two swapped, which the pair loop below relies on.
    auto in_band = [&](const Standing& a, const Standing& b) {
      return a.plate == b.plate && a.min_y() - dist_to_rod <= b.max_y() && b.min_y() <= a.max_y() + dist_to_rod;
    };
    auto tall = [&](const Standing& s) { return s.height() > *rod + LIMIT_SLACK; };
    for (std::size_t i = 0; i < standing.size(); ++i) {
      const Standing& a = standing[i];
      if (!tall(a)) continue;
      // Pairs of tall objects once each: with the later one of the pair.
      for (std::size_t j = i + 1; j < standing.size(); ++j) {
        const Standing& b = standing[j];
        if (!tall(b) || !in_band(a, b)) continue;
        MmTexts texts = mm_against(*rod, {a.height(), b.height()});
        found.push_back({"rod", a.object->id,
                         a.object->name + " and " + b.object->name + " are both taller than the " + texts.limit +
                             " mm clearance under the printhead's gantry rod (" + texts.measured[0] + " and " +
                             texts.measured[1] +
                             " mm) and share the same front-to-back band, so with by-object printing the rod would hit "
                             "whichever is finished first. Move them apart front to back, or print by layer (Others "
                             "tab, print sequence)."});
      }
      // Shorter neighbours are gathered into one warning about the tall object, since printing it
      // last would settle them all. For two tall objects that advice does not work, so those pairs
      // are reported separately above.
      std::vector<std::string> shorter;
      for (const Standing& b : standing)
        if (&b != &a && !tall(b) && in_band(a, b)) shorter.push_back(b.object->name);
      if (shorter.empty()) continue;
      const std::string verb = shorter.size() == 1 ? "lies" : "lie";
      const std::string band = dist_to_rod != 0
                                   ? verb + " within " + gap_mm(dist_to_rod) + " mm of it front to back"
                                   : verb + " over the same front-to-back range";
      MmTexts texts = mm_against(*rod, {a.height()});
      found.push_back({"rod", a.object->id,
                       a.object->name + " is " + texts.measured[0] + " mm tall, more than the " + texts.limit +
                           " mm clearance under the printhead's gantry rod. With by-object printing the rod would hit "
                           "it while printing " +
                           text::join_names(shorter) + ", which " + band + " - unless " + a.object->name +
                           " is printed last. Move them apart front to back, print " + a.object->name +
                           " last (Others tab, print order), or print by layer."});
    }
  }
  if (radius) {
    for (std::size_t i = 0; i < standing.size(); ++i) {
      for (std::size_t j = i + 1; j < standing.size(); ++j) {
        const Standing &a = standing[i], &b = standing[j];
        if (a.plate != b.plate) continue;
        // The outlines lie at least as far apart as their boxes: far boxes need no outline gap.
        const double dx = std::max({0.0, b.footprint.bbox[0] - a.footprint.bbox[3], a.footprint.bbox[0] - b.footprint.bbox[3]});
        const double dy = std::max({0.0, b.footprint.bbox[1] - a.footprint.bbox[4], a.footprint.bbox[1] - b.footprint.bbox[4]});
        if (std::hypot(dx, dy) >= *radius - LIMIT_SLACK) continue;
        std::optional<double> gap;
        // If the measurement throws, gap stays empty, the pair is skipped, and only the first
        // object is listed as unchecked.
        for_object(*a.object, [&] { gap = outline_gap(session_, now_, a.object->id, b.object->id); });
        if (!gap || !(*gap < *radius - LIMIT_SLACK)) continue;
        MmTexts texts = mm_against(*radius, {*gap});
        if (texts.measured[0] == "0") texts.measured[0] = gap_mm(*gap);
        // Under half a millimetre no figure is given: a gap of 0.3 reads as touching, while 0.5
        // still gets its number.
        const std::string apart = *gap < 0.5 ? "touch or overlap" : "are only " + texts.measured[0] + " mm apart";
        found.push_back({"radius", a.object->id,
                         a.object->name + " and " + b.object->name + " " + apart +
                             ", but by-object printing on this printer needs at least " + texts.limit +
                             " mm between objects - the printhead's clearance radius - or it would hit the finished "
                             "one. Move them apart (Placement tab), or print by layer (Others tab, print sequence)."});
      }
    }
  }
  return found;
}

// ---- Check 3: placement on the plate --------------------------------------------------------

std::vector<Warning> Check::placement() {
  const PreflightKeys& keys = settings_.keys();
  const std::optional<double> printable = positive(settings_.number(keys.printable_height));
  const double raft = settings_.number(keys.raft_layers).value_or(0);
  const std::string brim = text::strip_whitespace(settings_.text(keys.brim_type).value_or(""));
  const std::string fix = brim == "no_brim" ? "Add a brim (Adhesion tab)."
                          : brim == "auto_brim"
                              ? "The brim is set to automatic, so the slicer may add one - an outer brim set by hand "
                                "(Adhesion tab) makes sure."
                              : "A brim is already on - a raft (Adhesion tab) holds better.";
  const std::string set_down =
      "Auto-orient it on the Placement tab - that sets it down onto the plate - or open the project in the slicer, "
      "which drops objects onto the plate.";
  std::vector<Warning> found;
  for (const ProjectObject& object : settings_.objects()) {
    for_object(object, [&] {
      std::optional<Footprint> placed = footprint(object);
      if (!placed) return;
      const double min_z = placed->bbox[2], max_z = placed->bbox[5], height = max_z - min_z;
      // Heights within 0.5 mm of the plate, above or below, count as standing on it: a lowest
      // point at 0.3 is neither floating nor sunk.
      const bool floating = min_z > FLOAT_MM;
      if (floating) {
        found.push_back({"floating", object.id,
                         object.name + " floats " + whole_mm(min_z) +
                             " mm above the plate: its lowest point is not on the plate, so its first layers would "
                             "print in the air. " + set_down});
      } else if (min_z < -FLOAT_MM) {
        found.push_back({"sunk", object.id,
                         object.name + " sinks " + whole_mm(-min_z) +
                             " mm into the plate: everything below the plate is cut off and the print starts with a "
                             "flat slice through the object. " + set_down});
      }
      // Compares the top edge above the plate, not the object's own height. An object 200 mm tall
      // that floats at 60 reaches 260 and is too tall for a 250 mm printer, so it gets both
      // warnings.
      if (printable && max_z > *printable + LIMIT_SLACK) {
        MmTexts texts = mm_against(*printable, {max_z});
        found.push_back({"too_tall", object.id,
                         object.name + " reaches " + texts.measured[0] + " mm, but this printer prints up to " + texts.limit +
                             " mm. Scale it down (Placement tab), lay it down, or split it."});
      }
      // The foot is not judged on a raft, nor for objects 10 mm tall or less. Floating objects
      // leave too: with the lowest point above 0.5 mm no face lies within CONTACT_MM of the plate,
      // so the contact would be 0 and the same problem would be reported twice.
      if (raft > 0 || !(height > TINY_CONTACT_MIN_H) || floating) return;
      // The contact area is the same at every threshold, so the default angle serves and the
      // object's own setting is not read.
      std::optional<double> resting = object_contact(session_, now_, object.id, DEFAULT_THRESHOLD_DEG);
      if (!resting) {
        unchecked_.insert(object.id);
        return;
      }
      const double contact = *resting;
      const double outline = placed->area;
      // Either limit is enough. A foot of 30 mm² passes the fixed limit of 25, but under an
      // outline of 400 mm² it is below the 10 % share of 40 and counts as tiny.
      const bool tiny = contact < TINY_CONTACT_MM2 || (outline > 0 && contact < TINY_CONTACT_SHARE * outline);
      // The square root turns the area into the side of a square foot: 100 mm² gives 10 mm, so the
      // warning starts above 80 mm of height. A tiny foot is excluded, so an object gets one of
      // the two warnings and not both.
      const bool lever = !tiny && contact > 0 && height > LEVER_RATIO * std::sqrt(contact);
      if (tiny) {
        found.push_back({"contact", object.id,
                         object.name + " stands on only " + area_words(contact) + " of plate (its outline covers " +
                             area_words(outline) + ") and is " + whole_mm(height) +
                             " mm tall: a small foot that can come loose mid-print. " + fix +
                             " Or auto-orient the object on the Placement tab so a bigger flat side lies down."});
      } else if (lever) {
        found.push_back({"lever", object.id,
                         object.name + " is " + whole_mm(height) + " mm tall on a foot of " + area_words(contact) +
                             " - about " + whole_number(height / std::sqrt(contact)) +
                             " times taller than its foot is wide. A tall thin part sways as the printhead passes and "
                             "can snap off mid-print. " + fix + " Printing it slower helps too."});
      }
    });
  }
  return found;
}

// ---- Check 4: spiral vase -------------------------------------------------------------------

std::vector<Warning> Check::spiral() {
  if (!settings_.any_spiral()) return {};
  struct Group {
    std::optional<ObjectPlate> plate;
    std::vector<std::string> names;
  };
  // Groups appear in the order their first object has in the file. Objects without a plate compare
  // equal to each other and form a group of their own.
  std::vector<Group> groups;
  for (const ProjectObject& object : settings_.objects()) {
    std::optional<ObjectPlate> plate = settings_.plate_of(object.id);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.plate == plate; });
    // The result of insert has to be kept, because growing the vector invalidates the iterator
    // that find_if returned.
    if (group == groups.end()) group = groups.insert(groups.end(), Group{plate, {}});
    group->names.push_back(object.name);
  }
  std::vector<Warning> found;
  for (const Group& group : groups) {
    // By-object plates are exempt, since their objects are printed one after another, each as its
    // own spiral.
    if (group.names.size() < 2 || !settings_.spiral(group.plate) || settings_.by_object(group.plate)) continue;
    const std::string where = settings_.plates().size() > 1 && group.plate && !group.plate->id.empty()
                                  ? "plate " + group.plate->id
                                  : "the plate";
    found.push_back({"spiral", std::nullopt,
                     "Spiral vase mode is on, but " + where + " holds " + std::to_string(group.names.size()) +
                         " objects (" + text::join_names(group.names) +
                         ") printed by layer. A vase is one continuous spiral, so the slicer refuses several objects "
                         "at once. Keep one object per plate, or print by object (Others tab, print sequence) - then "
                         "the clearance rules apply."});
  }
  return found;
}

// The second list is taken by value, so its strings can be moved out without touching anything the
// caller keeps.
void append(std::vector<Warning>& to, std::vector<Warning> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

Preflight preflight(const ProjectSession& session, const PreflightKeys& keys) {
  Check check(session, keys);
  Preflight result;
  append(result.warnings, check.supports());
  append(result.warnings, check.clearances());
  append(result.warnings, check.placement());
  append(result.warnings, check.spiral());
  // Has to follow the last check, since each measuring check may still add objects to the set.
  result.unchecked = check.unchecked();
  return result;
}

std::vector<Warning> warnings(const ProjectSession& session, const PreflightKeys& keys) {
  // The list of unchecked objects is lost here, so an empty result does not show that every object
  // was measured. Callers who need to know that call preflight.
  return preflight(session, keys).warnings;
}

std::vector<Warning> support_warnings(const ProjectSession& session, const PreflightKeys& keys) {
  // Like the three functions below, builds a Check of its own and so takes a new view. Calling
  // them one after another can therefore mix states of the session, which a single preflight call
  // does not.
  return Check(session, keys).supports();
}

std::vector<Warning> clearance_warnings(const ProjectSession& session, const PreflightKeys& keys) {
  return Check(session, keys).clearances();
}

std::vector<Warning> placement_warnings(const ProjectSession& session, const PreflightKeys& keys) {
  return Check(session, keys).placement();
}

std::vector<Warning> spiral_warnings(const ProjectSession& session, const PreflightKeys& keys) {
  return Check(session, keys).spiral();
}

}  // namespace tolvane::analysis
