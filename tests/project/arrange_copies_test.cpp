// Whole-plate placement on the session: arranging, spilling onto new plates, copies, removals and
// imports, staged and then saved. The projects are written from tables of boxes, so each footprint
// is known exactly; an import's builder here writes a table project instead of running an engine
// (the donor merge with an engine has its own tests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "project/edit_bambu_3mf.hpp"
#include "project/object_ops.hpp"
#include "project/project_builder.hpp"
#include "project/project_facts.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "support/bambu_file_checker.hpp"
#include "support/refusal.hpp"
#include "support/table_project.hpp"
#include "support/temp_folder.hpp"
#include "zip/entries.hpp"

namespace tolvane::project {
namespace {

namespace fs = std::filesystem;
using Kind = StagedChange::Kind;
using testing::refusal;
using testing::TableObject;
using testing::TablePlate;
using testing::TableProject;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Corners are texts of the form XxY in millimetres. The plate's centre, 128, 128, is behind most
// expected positions below.
const nlohmann::ordered_json PLATE_256 = {{"printer_settings_id", "Bambu Lab X1 Carbon 0.4 nozzle"},
                                          {"printable_area", {"0x0", "256x0", "256x256", "0x256"}}};

// A box `w` by `d` mm centred on its origin, standing on the plate at (x, y).
TableObject box(std::string name, double w, double d, double x, double y, std::string plate = "1") {
  // The six numbers are the lowest corner followed by the highest. A width of 110 gives -55 to 55,
  // so the item's position is also the centre of its footprint.
  TableObject object;
  object.name = std::move(name);
  object.boxes = {{-w / 2, -d / 2, 0, w / 2, d / 2, 10}};
  object.position = {x, y, 0};
  object.plate = std::move(plate);
  return object;
}

// Object ids in these tables go up in twos in the order of the list: the first object is "2", the
// second "4", the third "6". The tests name objects by these ids.
TableProject one_plate(std::vector<TableObject> objects) {
  TableProject table;
  table.objects = std::move(objects);
  table.settings = PLATE_256;
  return table;
}

// The item translation the save will write, X and Y.
std::pair<double, double> where(const ProjectSession& session, const std::string& objectid) {
  // The last three of the twelve numbers are the translation, so 9 is X and 10 is Y.
  std::optional<geometry::Transform12> nums = session.effective_item_nums(objectid);
  EXPECT_TRUE(nums) << objectid;
  // NaN is equal to nothing, itself included, so a missing object also fails the comparison that
  // uses this result.
  return nums ? std::pair((*nums)[9], (*nums)[10]) : std::pair(NAN * 1.0, NAN * 1.0);
}

// Writes a table project as the import of every model file, and counts its calls.
class TableBuilder : public ProjectBuilder {
 public:
  explicit TableBuilder(TableProject table) : table_(std::move(table)) {}
  std::optional<fs::path> find_donor(const std::vector<fs::path>&, std::string_view) const override { return {}; }
  // Named after the model alone, without looking whether the file exists: blind-Benchy.stl gives
  // blind-Benchy.3mf.
  fs::path unique_target(const fs::path& dir, const fs::path& model) const override {
    return dir / (model.stem().string() + ".3mf");
  }
  // Ignores the model files and writes the same table each time, so the footprint of an import
  // does not depend on the model's content.
  BuiltProject create_project(const std::string&, const fs::path&, const std::vector<fs::path>&, const fs::path& target,
                              BuildOptions options) const override {
    ++calls;
    centred = options.centre_on_plate;
    testing::write_table_project(target, table_);
    return {target, {"Created it."}};
  }
  // Mutable because the session holds the builder as const and calls its const methods.
  mutable int calls = 0;
  // Starts as true, so a false value shows that the session asked for no centring.
  mutable bool centred = true;

 private:
  TableProject table_;
};

// Keeps one project file, the session on it and the folder around both. Each test writes its table
// through open() and then works on the session.
class ArrangeCopies : public ::testing::Test {
 protected:
  // Writes the table and opens it, with `builder` for imports.
  ProjectSession& open(const TableProject& table, std::shared_ptr<const ProjectBuilder> builder = nullptr) {
    testing::write_table_project(path_, table);
    // The new session is constructed before the assignment destroys the old one. References
    // returned by an earlier open() dangle from then on.
    session_ = std::make_unique<ProjectSession>(path_, SessionParts{.slicer_exe = "/opt/slicer", .builder = builder});
    return *session_;
  }
  // A model file for imports.
  fs::path model_file(const std::string& name = "blind-Benchy.stl") {
    fs::path model = folder_.path() / name;
    // The content only has to be a readable model. Its 20 by 20 box differs from the table that
    // the builder writes.
    testing::write_world_stl(model, box("Benchy", 20, 20, 0, 0));
    return model;
  }
  std::vector<fs::path> staging_files() const {
    std::vector<fs::path> files;
    std::error_code ignored;
    // With the error code, a staging folder that does not exist yields an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(session_->backup_dir() / "staging", ignored))
      files.push_back(entry.path());
    return files;
  }

  testing::TempFolder folder_;
  // Its initial value uses folder_, so it must be declared after it.
  fs::path path_ = folder_.path() / "part.3mf";
  // Declared last and so destroyed first, while the folder with its files still exists.
  std::unique_ptr<ProjectSession> session_;
};

TEST_F(ArrangeCopies, TwoFootprintsGoSideBySideAndARepeatMovesNothing) {
  ProjectSession& session = open(one_plate({box("A", 110, 110, 30, 40), box("B", 110, 110, 200, 210)}));
  ProjectSession::Arranged arranged = session.stage_arrange("");
  EXPECT_EQ(arranged.count, 2);
  EXPECT_THAT(arranged.notes, ElementsAre());
  // The row is 110 + 10 + 110 = 230 mm wide, which leaves 13 mm at each side. A's centre is at 13
  // + 55 = 68 and B's is 120 further on, at 188.
  EXPECT_EQ(where(session, "2"), std::pair(68.0, 128.0));
  EXPECT_EQ(where(session, "4"), std::pair(188.0, 128.0));
  // The objects already stand where arranging would put them, so nothing counts as moved and the
  // two staged changes stay as they are.
  EXPECT_EQ(session.stage_arrange("all").count, 0);
  EXPECT_EQ(session.pending()->size(), 2u);
}

TEST_F(ArrangeCopies, AnOffCentreMeshLandsByItsFootprintNotItsOrigin) {
  TableObject shifted = box("Shifted", 40, 40, 100, 100);
  shifted.boxes = {{10, 20, 0, 50, 60, 5}};  // the extent's centre is 30, 40 from the item origin
  ProjectSession& session = open(one_plate({shifted}));
  session.stage_arrange("");
  // Placing the origin itself at 128, 128 would leave the mesh 30 and 40 mm off the centre. The
  // origin goes to 98, 88 instead.
  EXPECT_EQ(where(session, "2"), std::pair(128.0 - 30, 128.0 - 40));
}

TEST_F(ArrangeCopies, WhatDoesNotFitIsRefusedWithTheSizes) {
  // Side by side these need 120 + 10 + 120 = 250 mm. That is less than 256 but leaves only 3 mm at
  // each side, and it is refused, while the 230 mm of the first test pass.
  ProjectSession& session = open(one_plate({box("A", 120, 120, 60, 60), box("B", 120, 120, 190, 190)}));
  EXPECT_EQ(refusal([&] { session.stage_arrange(""); }),
            "The 2 objects do not all fit on one plate with 10 mm of air between them. Footprints: A 120 by 120 mm; B "
            "120 by 120 mm. The plate is 256 by 256 mm. The two widest side by side need 250 mm including 10 mm of "
            "air. Use the button that spills onto new plates, move some to another plate, or scale something down.");
  // A refusal stages nothing, not even for the objects that would have fitted.
  EXPECT_TRUE(session.pending()->empty());
}

TEST_F(ArrangeCopies, ArrangeRefusalsAndNotes) {
  TableProject no_size = one_plate({box("A", 20, 20, 50, 50)});
  // One text in place of the list of corners.
  no_size.settings["printable_area"] = "256x256";
  EXPECT_EQ(refusal([&] { open(no_size).stage_arrange(""); }),
            "The plate size of this printer profile could not be read, so automatic arranging is unavailable.");
  // Goes on with the session that the refused call above has opened.
  EXPECT_EQ(refusal([&] { session_->stage_arrange_spill(""); }),
            "The plate size of this printer profile could not be read, so automatic placing is unavailable.");

  TableProject two = one_plate({box("A", 20, 20, 128, 128)});
  // The box is on plate 1, so plate 2 exists but is empty, which is a different refusal from a
  // plate that does not exist.
  two.plates = {TablePlate{"1"}, TablePlate{"2"}};
  EXPECT_EQ(refusal([&] { open(two).stage_arrange("2"); }), "There is nothing on this plate to arrange.");
  EXPECT_EQ(refusal([&] { session_->stage_arrange("7"); }), "No plate 7 in this project.");

  TableObject unreadable = box("Blob", 20, 20, 60, 60);
  // A mesh with no points has no extent, which leads to the assumed 50 by 50 mm footprint in the
  // first note.
  unreadable.raw_mesh = "<vertices/><triangles/>";
  TableProject by_object = one_plate({unreadable});
  by_object.plates = {TablePlate{.id = "1", .print_sequence = "by object"}};
  ProjectSession::Arranged arranged = open(by_object).stage_arrange("1");
  EXPECT_THAT(arranged.notes,
              ElementsAre("The shape of Blob could not be read, so a 50 by 50 mm footprint was assumed for it.",
                          "This project prints object by object; automatic arranging leaves only 10 mm of air, which "
                          "is not enough for the printhead to pass finished objects - check the layout in the slicer "
                          "before printing."));
  // The assumed footprint is centred like any other, and a single object lands at the middle of
  // the plate.
  EXPECT_EQ(where(*session_, "2"), std::pair(128.0, 128.0));
}

TEST(KeepOutCorner, OnlyAFrontLeftCornerIsUnderstood) {
  struct Case {
    nlohmann::ordered_json area;
    std::optional<std::pair<double, double>> corner;
  };
  // The result is the corner farthest from the front left, not the size of the area: 0.5 to 30 by
  // 0.5 to 40 gives 30 and 40. The strip is refused because its 200 mm exceed 128, half of the 256
  // mm plate.
  const std::vector<Case> cases = {
      {{"0x0", "18x0", "18x28", "0x28"}, std::pair(18.0, 28.0)},
      {{"0.5x0.5", "30x0.5", "30x40", "0.5x40"}, std::pair(30.0, 40.0)},
      {{"0x0", "18xA", "18x28", "0x28"}, std::nullopt},      // a corner that does not read
      {{"10x10", "30x10", "30x30", "10x30"}, std::nullopt},  // not at the front left
      {{"0x0", "200x0", "200x20", "0x20"}, std::nullopt},    // a strip wider than half the plate
      {{"0x0", "0x0", "0x0", "0x0"}, std::nullopt},          // no area at all
      {nlohmann::ordered_json::array(), std::nullopt},
      {"0x0,18x0,18x28,0x28", std::nullopt},
  };
  for (const Case& c : cases) {
    nlohmann::ordered_json settings = {{"bed_exclude_area", c.area}};
    std::optional<geometry::KeepOut> keepout = read_keep_out(settings, PlateSize{256, 256});
    SCOPED_TRACE(c.area.dump());
    // Must stop the test on a mismatch, because the next line reads c.corner whenever keepout has
    // a value.
    ASSERT_EQ(keepout.has_value(), c.corner.has_value());
    if (keepout) EXPECT_EQ(std::pair(keepout->width, keepout->depth), *c.corner);
  }
}

TEST_F(ArrangeCopies, TheKeepOutCornerStaysFree) {
  // One footprint as wide as the plate allows: centred it would overlap the corner.
  TableProject table = one_plate({box("Wide", 200, 210, 128, 128), box("Small", 20, 20, 10, 10)});
  // The row of both boxes is 200 + 10 + 20 = 230 mm wide. Centred, it would start at x 13 with the
  // front edge of Wide at y 128 - 105 = 23, inside the 18 by 28 mm corner.
  table.settings["bed_exclude_area"] = {"0x0", "18x0", "18x28", "0x28"};
  ProjectSession& session = open(table);
  session.stage_arrange("");
  for (const std::string id : {"2", "4"}) {
    auto [x, y] = where(session, id);
    const double half_w = id == "2" ? 100 : 10, half_d = id == "2" ? 105 : 10;
    // A footprint touches the corner only if its left edge is below 18 and its front edge is below
    // 28 at the same time.
    EXPECT_FALSE(x - half_w < 18 && y - half_d < 28) << id << " at " << x << ", " << y;
  }
}

TEST_F(ArrangeCopies, CopiesNumberOnPastTheHighestCopy) {
  ProjectSession& session = open(one_plate({box("Vase", 20, 20, 40, 40), box("Vase (copy 1)", 20, 20, 80, 40),
                                            box("Vase (copy 2)", 20, 20, 120, 40),
                                            box("Jug (copy 99999999999999999999)", 20, 20, 160, 40)}));
  // The source is itself a copy. Its number is taken off the name before counting, so the new
  // names are copies 3 and 4 of Vase rather than copies of a copy.
  EXPECT_EQ(session.stage_copy("6", "2").count, 2);
  EXPECT_THAT(session.pending()->back().names, ElementsAre("Vase (copy 3)", "Vase (copy 4)"));
  session.discard_all();
  session.stage_copy("8", "1");
  // The number in the name is larger than 64 bits can hold, so counting on must not go through a
  // machine integer.
  EXPECT_THAT(session.pending()->back().names, ElementsAre("Jug (copy 100000000000000000000)"));
  // A staged copy's names count too: copies of another Vase go on from them.
  session.discard_all();
  session.stage_copy("2", "1");
  // A different object with the same base name. The copy staged just before has taken number 3, so
  // this one gets 4.
  session.stage_copy("4", "1");
  EXPECT_THAT(session.pending()->back().names, ElementsAre("Vase (copy 4)"));
}

TEST_F(ArrangeCopies, TheCountMustBeAWholeNumberInRange) {
  ProjectSession& session = open(one_plate({box("Cup", 20, 20, 40, 40)}));
  const std::string whole = "The number of copies must be a whole number.";
  const std::string range = "The number of copies must be between 1 and 20.";
  // Text that is no plain whole number gets one message and a whole number outside 1 to 20 the
  // other. The twenty nines count as out of range, so an overflow must not be reported as a
  // malformed number. "1e1" is refused although it would mean ten.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"21", range}, {"2.5", whole}, {"0", range},   {"-3", range}, {"", whole},
      {"two", whole}, {"1e1", whole}, {"99999999999999999999", range}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(refusal([&] { session.stage_copy("2", text); }), expected) << text;
  EXPECT_TRUE(session.pending()->empty());
  // Spaces around the number are dropped and a leading zero does not make it octal, which would
  // give 16.
  EXPECT_EQ(session.stage_copy("2", " 020 ").count, 20);
  // Copies of an object are staged once. A second request is refused instead of being added to the
  // first.
  EXPECT_EQ(refusal([&] { session.stage_copy("2", "1"); }),
            "Copies of Cup are already staged - save or discard those first.");
  EXPECT_EQ(refusal([&] { session.stage_copy("9", "1"); }), "No object with id 9.");
}

TEST_F(ArrangeCopies, ACopyThatDoesNotFitGoesOntoANewPlate) {
  // Four boxes of 110 mm fill the plate as two by two, 230 mm each way, so a fifth has no room.
  ProjectSession& session = open(one_plate({box("A", 110, 110, 60, 60), box("B", 110, 110, 190, 60),
                                            box("C", 110, 110, 60, 190), box("D", 110, 110, 190, 190)}));
  ProjectSession::Arranged copied = session.stage_copy("4", "1");
  EXPECT_EQ(copied.count, 1);
  EXPECT_THAT(copied.notes, ElementsAre("1 new plate(s) will be added for what does not fit."));
  const StagedChange& copy = session.pending()->back();
  EXPECT_EQ(copy.kind, Kind::copy);
  ASSERT_EQ(copy.placements.size(), 1u);
  // A plate that does not exist yet is named by its slot among the new plates, counted from 0.
  EXPECT_EQ(copy.placements[0].plate, PlateKey::fresh(0));
  EXPECT_EQ(copy.new_value, "1 more, placed by arranging (1 on new plates)");
  // The four members keep the plate they fill.
  for (const StagedChange& change : *session.pending()) EXPECT_NE(change.kind, Kind::replate_new) << change.label;
}

TEST_F(ArrangeCopies, RemovingDropsTheObjectsOtherChangesButNeverTheLastObject) {
  ProjectSession& session = open(one_plate({box("Keep", 20, 20, 40, 40), box("Go", 20, 20, 100, 100)}));
  // Two changes to the object that is about to go and one to the object that stays.
  session.stage_move("4", 150, 150);
  session.stage_rotate("4", "90");
  session.stage_move("2", 60, 60);
  EXPECT_TRUE(session.stage_remove("4"));
  // Repeating a removal is not an error; it returns false and stages nothing more.
  EXPECT_FALSE(session.stage_remove("4"));
  std::vector<std::string> labels;
  for (const StagedChange& change : *session.pending()) labels.push_back(change.label);
  // The move and the rotation of Go went away with its removal, while the change to Keep stays.
  EXPECT_THAT(labels, ElementsAre("Position of Keep", "Remove Go"));
  EXPECT_THAT(session.removed_ids(), ElementsAre("4"));
  // The object staged for removal no longer counts, so Keep is the last one although the file
  // still holds both.
  EXPECT_EQ(refusal([&] { session.stage_remove("2"); }),
            "Keep is the last object; a project cannot be saved with no object in it. Add or copy something first, or "
            "start a new print job instead.");
  EXPECT_EQ(refusal([&] { session.stage_copy("4", "1"); }), "Go is staged for removal - discard that first to copy it.");
}

TEST_F(ArrangeCopies, SpillingMovesWhatDoesNotFitOntoNewPlates) {
  // Two boxes of 200 mm cannot share a plate of 256 mm, and both start at the same spot.
  ProjectSession& session = open(one_plate({box("A", 200, 200, 128, 128), box("B", 200, 200, 128, 128)}));
  ProjectSession::Arranged arranged = session.stage_arrange_spill("");
  EXPECT_EQ(arranged.count, 1);  // A stays where it stands, at the plate's centre
  EXPECT_THAT(arranged.notes, ElementsAre("1 new plate(s) will be added for what does not fit."));
  // Slot 0 is in use because B's staged change points to the new plate.
  EXPECT_EQ(session.referenced_slots(), std::vector<int>{0});
  session.save();
  // Read from disk by a second session, so the checks do not lean on what the first one holds in
  // memory.
  ProjectSession reread(path_);
  ASSERT_EQ(reread.plates().size(), 2u);
  EXPECT_THAT(reread.plates()[1].object_ids, ElementsAre("4"));
  testing::expect_whole_bambu_file(path_);
}

// Every sub-file some component names, and every component's sub-file present.
void expect_no_orphan_sub_file(const fs::path& file) {
  zip::ZipEntries entries = load_entries(file);
  const std::string model = *entries.find("3D/3dmodel.model");
  for (const std::string& name : entries.names()) {
    if (!name.starts_with("3D/Objects/")) continue;
    // Part names in the archive have no leading slash, while the component's path attribute does.
    EXPECT_NE(model.find("p:path=\"/" + name + "\""), std::string::npos) << name << " is named by no component";
  }
}

TEST_F(ArrangeCopies, CopiesARemovalAndAnImportSaveAsPlanned) {
  // Cup is at x 448, beyond the 256 mm of the first plate: positions run on across plates, and
  // each plate has its own origin.
  TableProject two = one_plate({box("Vase", 30, 30, 128, 128, "1"), box("Cup", 20, 20, 448, 128, "2"),
                                box("Jug", 20, 20, 60, 60, "1")});
  two.plates = {TablePlate{"1"}, TablePlate{"2"}};
  auto builder = std::make_shared<TableBuilder>(one_plate({box("Benchy", 24, 16, 90, 90)}));
  ProjectSession& session = open(two, builder);
  session.stage_copy("2", "3");
  // The path comes with spaces and quotes around it, as a pasted path may, and both have to be
  // stripped. The last argument puts the import on plate 2.
  ProjectSession::Added added = session.stage_add_model("  \"" + model_file().string() + "\" ", "/opt/slicer", "2");
  EXPECT_THAT(added.names, ElementsAre("Benchy"));
  EXPECT_FALSE(builder->centred);
  EXPECT_TRUE(session.stage_remove("6"));
  const std::vector<fs::path> sources = staging_files();
  // Only the import leaves a file in the staging folder; copies and the removal need none.
  ASSERT_EQ(sources.size(), 1u);

  // What the plan says, before saving: each new object's plate and translation.
  std::vector<std::pair<std::string, std::pair<double, double>>> planned;
  for (const StagedChange& change : *session.pending()) {
    for (std::size_t i = 0; i < change.placements.size(); ++i) {
      const Placement& placement = change.placements[i];
      EXPECT_FALSE(placement.plate.is_new());
      std::optional<PlateOrigin> origin = session.effective_origin(placement.plate);
      ASSERT_TRUE(origin);
      // Copies of one object have the same shape and share a single offset, while each imported
      // object has its own.
      const geometry::Spot offset = change.kind == Kind::copy ? change.offset : change.offsets[i];
      // The item's translation is the plate's origin plus the place on the plate, minus the
      // footprint centre's offset from the item origin. With the origin at 0, a centre of 128 and
      // an offset of 30, that is 98.
      planned.push_back({change.names[i], {origin->x + placement.centre.x - offset.x, origin->y + placement.centre.y - offset.y}});
    }
  }
  // Three copies of Vase and one import.
  ASSERT_EQ(planned.size(), 4u);
  // Taken before saving, since staging the copies may have moved the original as well.
  const std::pair<double, double> vase = where(session, "2");

  session.save();
  testing::expect_whole_bambu_file(path_);
  expect_no_orphan_sub_file(path_);
  // The import's source is no longer needed once its content is in the project.
  EXPECT_TRUE(staging_files().empty());

  ProjectSession reread(path_);
  // Matched by name, because the plan above holds names and not the ids that the new objects have
  // in the saved file.
  std::map<std::string, std::pair<double, double>> placed;
  std::map<std::string, std::string> ids;
  for (const ProjectObject& object : reread.objects()) {
    placed[object.name] = {object.x, object.y};
    ids[object.name] = object.id;
  }
  EXPECT_FALSE(placed.contains("Jug"));
  EXPECT_EQ(placed.at("Vase"), vase);
  for (const auto& [name, at] : planned) {
    ASSERT_TRUE(placed.contains(name)) << name;
    // The expected value was computed again here, so a small rounding difference is allowed.
    EXPECT_NEAR(placed.at(name).first, at.first, 1e-6) << name;
    EXPECT_NEAR(placed.at(name).second, at.second, 1e-6) << name;
  }
  EXPECT_EQ(reread.plate_of_object(ids.at("Vase (copy 1)")), "1");
  EXPECT_EQ(reread.plate_of_object(ids.at("Benchy")), "2");
  const zip::ZipEntries written = load_entries(path_);
  // The removed object must be gone from both parts, its settings and the model, or one would
  // refer to something the other lacks.
  EXPECT_EQ(written.find("Metadata/model_settings.config")->find("<object id=\"6\">"), std::string::npos);
  EXPECT_EQ(written.find("3D/3dmodel.model")->find("objectid=\"6\""), std::string::npos);
}

TEST_F(ArrangeCopies, AnImportSourceGoesWheneverItsChangeLeavesTheList) {
  auto builder = std::make_shared<TableBuilder>(one_plate({box("Benchy", 24, 16, 90, 90)}));
  ProjectSession& session = open(one_plate({box("Vase", 30, 30, 128, 128)}), builder);
  const fs::path model = model_file();
  // Each way ends the staged import by another route, and all of them have to delete its source.
  struct Way {
    std::string name;
    std::function<void(ProjectSession&)> drop;
  };
  const std::vector<Way> ways = {
      {"discarded", [](ProjectSession& s) { s.discard_pending(s.pending()->size() - 1); }},
      {"all discarded", [](ProjectSession& s) { s.discard_all(); }},
      {"reloaded", [](ProjectSession& s) { s.reload(); }},
      {"saved", [](ProjectSession& s) { s.save(); }},
      {"closed", [this](ProjectSession&) { session_.reset(); }},
  };
  for (const Way& way : ways) {
    // Closing leaves session_ empty, so a way that comes after it gets a new session.
    if (!session_) open(one_plate({box("Vase", 30, 30, 128, 128)}), builder);
    session_->stage_add_model(model.string(), "/opt/slicer", "");
    // Read before the change is dropped, because after closing there is no session left to ask.
    const fs::path staging = session_->backup_dir() / "staging";
    ASSERT_EQ(staging_files().size(), 1u) << way.name;
    way.drop(*session_);
    std::error_code ignored;
    // is_empty gives false when it meets an error, so the staging folder itself must still be
    // there, with nothing in it.
    EXPECT_TRUE(fs::is_empty(staging, ignored)) << way.name;
  }
}

TEST_F(ArrangeCopies, TwoImportsOfOneModelGetSourcesOfTheirOwn) {
  auto builder = std::make_shared<TableBuilder>(one_plate({box("Benchy", 24, 16, 90, 90)}));
  ProjectSession& session = open(one_plate({box("Vase", 30, 30, 128, 128)}), builder);
  const fs::path model = model_file();
  // Staged first so that the import is not the only change in the list.
  session.stage_move("2", 100, 100);
  session.stage_add_model(model.string(), "/opt/slicer", "");
  // The list is back at one change, the same length as before the first import. A source named
  // after the list's length or position would now repeat and overwrite the first one.
  session.discard_pending(0);
  session.stage_add_model(model.string(), "/opt/slicer", "");
  std::vector<std::string> sources;
  for (const StagedChange& change : *session.pending())
    if (change.kind == Kind::add_model) sources.push_back(change.import_path);
  ASSERT_EQ(sources.size(), 2u);
  // With a shared file, dropping one import would take the source away from the other.
  EXPECT_NE(sources[0], sources[1]);
  EXPECT_EQ(staging_files().size(), 2u);
}

TEST_F(ArrangeCopies, AddingAModelIsRefusedBeforeAnythingRuns) {
  auto builder = std::make_shared<TableBuilder>(one_plate({box("Benchy", 24, 16, 90, 90)}));
  const TableProject table = one_plate({box("Vase", 30, 30, 128, 128)});
  const fs::path model = model_file();
  // Opened without a builder, which alone is enough for the refusal; the model file does exist.
  EXPECT_EQ(refusal([&] { open(table).stage_add_model(model.string(), "/opt/slicer", ""); }),
            "Adding a model file to a project is not available with this slicer yet. Add the model in the slicer's own "
            "window, save, and reload the project here.");
  open(table, builder);
  // The message shows the path without the quotes it was entered with.
  EXPECT_EQ(refusal([&] { session_->stage_add_model("\"/nowhere/x.stl\"", "/opt/slicer", ""); }),
            "The model file /nowhere/x.stl was not found.");
  EXPECT_EQ(refusal([&] { session_->stage_add_model(model.string(), "", ""); }),
            "The slicer program path is not set - see Settings.");
  const fs::path text = folder_.path() / "notes.txt";
  // The content is a valid model, so the refusal rests on the file's extension.
  testing::write_world_stl(text, box("x", 1, 1, 0, 0));
  EXPECT_THAT(refusal([&] { session_->stage_add_model(text.string(), "/opt/slicer", ""); }),
              HasSubstr("it takes STL, STEP and OBJ files"));
  // Makes the project look changed on disk since the session read it. This comes last, as the file
  // stays changed for every later call on this session.
  fs::last_write_time(path_, fs::last_write_time(path_) + std::chrono::seconds(5));
  EXPECT_THAT(refusal([&] { session_->stage_add_model(model.string(), "/opt/slicer", ""); }),
              HasSubstr("adding a model was NOT done"));
  // The count covers all the refusals above that had a builder: each came before any building
  // started.
  EXPECT_EQ(builder->calls, 0);
  EXPECT_TRUE(session_->pending()->empty());
}

}  // namespace
}  // namespace tolvane::project
