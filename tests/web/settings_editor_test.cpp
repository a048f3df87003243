// The settings editor through the real server: tabs, one setting's page, the two questions, the
// Review page and saving, as a browser would post them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "project/project_session.hpp"
#include "stores/config_store.hpp"
#include "support/helper_programs.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "support/test_server.hpp"
#include "web/app_routes.hpp"
#include "web/settings_actions.hpp"

namespace tolvane::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::RawResponse;
using testing::Redirect;
using testing::redirect_of;


// Gives each test a running server with a copy of a one-plate project already open and nothing
// staged. Tests act as a browser does, through posts and gets, and then look into the session or
// the file on disk to see what really happened. Tests that need another project copy it into the
// same folder and open it with a second post.
class SettingsEditor : public ::testing::Test {
 protected:
  // The config is saved before the server is created and the project is opened. projects_dir is
  // the folder that holds the copies, which is why the file list at /files can show them.
  void SetUp() override {
    stores::config::save({{"slicer", "bambu"},
                 {"slicer_exe", (folder_.path() / "bambu-studio").string()},
                 {"projects_dir", folder_.path().string()},
                 {"tour_seen", true}});
    project_ = folder_.path() / "part.3mf";
    // Work on a copy: tests save into this file, and the saving test later compares it with the
    // untouched fixture.
    fs::copy_file(testing::project_fixture("session_one_plate.3mf"), project_);
    server_ = std::make_unique<testing::TestServer>(app_routes());
    EXPECT_EQ(redirect_of(server_->post("/open", "path=" + urlquote(project_.string()))).path, "/project/quality");
  }
  // Looks the session up anew on each call, so after another project is opened it gives the new
  // one. Don't keep the reference across a post that opens or closes a project, and don't call
  // this once the project is closed, because the pointer is null then.
  project::ProjectSession& session() { return *server_->state().session.get(); }
  // Only for posts that are answered with a redirect. A refused field is answered with status 200
  // and a page, so tests of refusals call server_->post themselves and read the body.
  Redirect post(const std::string& target, const std::string& body) { return redirect_of(server_->post(target, body)); }

  // The order of these members matters: they are destroyed from last to first, so the server goes
  // away while the project folder and the app data still exist.
  testing::TempAppData app_data_;
  testing::TempFolder folder_;
  fs::path project_;
  std::unique_ptr<testing::TestServer> server_;
};

// A posted value is compared with the value in effect, which is the staged one if there is one and
// the file's otherwise. In the first post only layer_height differs (0.2 to 0.16), so one change
// is counted although two fields are sent.
TEST_F(SettingsEditor, ApplyingATabStagesWhatChangedAndNothingElse) {
  RawResponse tab = server_->get("/project/quality");
  EXPECT_EQ(tab.status, 200);
  EXPECT_THAT(tab.body, HasSubstr("<h1>Editing part.3mf - Quality</h1>"));
  EXPECT_THAT(tab.body, HasSubstr("id=\"f-layer_height\""));
  EXPECT_THAT(tab.body, HasSubstr("aria-current=\"page\">Quality</a>"));

  // The whole tab as drawn, with one value changed.
  Redirect first = post("/project/quality", "layer_height=0.16&max_travel_detour_distance=0");
  EXPECT_EQ(first.path, "/project/quality");
  EXPECT_EQ(first.msg, "1 change(s) staged. 1 in total waiting - review and save when ready.");
  // The same form again: the value in effect is already 0.16.
  Redirect again = post("/project/quality", "layer_height=0.16&max_travel_detour_distance=0");
  EXPECT_EQ(again.msg, "Nothing changed on this tab. 1 change(s) still staged.");
  EXPECT_EQ(session().pending()->size(), 1u);
  // The change remembers the address it was posted to; discarding it from the Review page leads
  // back there.
  EXPECT_EQ(session().pending()->front().source, "/project/quality");
  // The staged mark is part of the field's description.
  EXPECT_THAT(server_->get("/project/quality").body,
              HasSubstr("<span class=\"staged\" id=\"s-layer_height\">changed, not saved yet</span>"));
  EXPECT_THAT(server_->get("/project/quality").body, HasSubstr("aria-describedby=\"s-layer_height h-layer_height\""));
  // Back to the file's value: the change goes.
  EXPECT_EQ(post("/project/quality", "layer_height=0.2").msg, "Nothing changed on this tab. ");
  // A value equal to the file's leaves no entry behind: posting 0.2 removes the staged 0.16
  // instead of staging a change from 0.2 to 0.2.
  EXPECT_TRUE(session().pending()->empty());
  // A number field refuses what is not a finite decimal, and stages nothing.
  for (const char* bad : {"nan", "inf", "0x1p3", "fast", ""}) {
    // C's strtod would take "nan", "inf" and "0x1p3" (8 as a hexadecimal float), so a check built
    // on it alone would let them through. The empty string must be refused too, not read as 0 or
    // as "left alone".
    RawResponse refused = server_->post("/project/quality", std::string("layer_height=") + urlquote(bad));
    EXPECT_EQ(refused.status, 200) << bad;
    EXPECT_THAT(refused.body, HasSubstr("Error: Layer height needs a number, such as 0.2 - &quot;" +
                                        std::string(bad) + "&quot; is not one.")) << bad;
  }
  EXPECT_TRUE(session().pending()->empty());
}

// A refused post draws its page again as the user left it: every typed value stays in its field, each
// refused field is marked invalid with its error in its description, the summary at the top (which
// takes the focus) links to each, and nothing at all is staged.
TEST_F(SettingsEditor, ARefusedFieldKeepsEveryTypedValueAndStagesNothing) {
  const fs::path quality = folder_.path() / "quality.3mf";
  fs::copy_file(testing::project_fixture("session_quality_tab.3mf"), quality);
  // An ASSERT, because the rows below name fields of this project's Quality tab and mean nothing
  // if it did not open.
  ASSERT_EQ(post("/open", "path=" + urlquote(quality.string())).path, "/project/quality");
  // One refused post: where it goes, what it sends, and what the page drawn in answer must hold.
  // The shown list covers good values beside the refused ones, since those must survive as well.
  struct Case {
    const char* name;
    std::string address, body;
    std::string heading;
    std::vector<std::string> refused;  // fields
    std::vector<std::string> shown;    // markup of the typed values
  };
  // The summary heading is an h3 on a tab but an h2 on the one-setting page, and it counts in
  // words for one field and in digits from two on. In the last row "0%2C16" decodes to "0,16": a
  // decimal comma is refused and not turned into a point.
  const std::vector<Case> cases = {
      {"one slip on a tab", "/project/quality", "layer_height=0.2mm&max_travel_detour_distance=3&seam_position=random",
       "<h3 id=\"error-summary-heading\" tabindex=\"-1\" data-focus-on-load>Nothing was staged: one field needs a fix</h3>", {"layer_height"},
       {"value=\"0.2mm\"", "id=\"f-max_travel_detour_distance\" name=\"max_travel_detour_distance\" size=\"20\" value=\"3\"",
        "<option value=\"random\" selected>"}},
      {"two slips on a tab", "/project/quality", "layer_height=fast&initial_layer_print_height=thin&line_width=0.45",
       "<h3 id=\"error-summary-heading\" tabindex=\"-1\" data-focus-on-load>Nothing was staged: 2 fields need a fix</h3>",
       {"layer_height", "initial_layer_print_height"}, {"value=\"fast\"", "value=\"thin\"", "value=\"0.45\""}},
      {"the one-setting page", "/project/setting/layer_height", "layer_height=0%2C16",
       "<h2 id=\"error-summary-heading\" tabindex=\"-1\" data-focus-on-load>Nothing was staged: one field needs a fix</h2>", {"layer_height"},
       {"value=\"0,16\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawResponse page = server_->post(c.address, c.body);
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body,
                HasSubstr("<section class=\"error-summary\" id=\"error-summary\" aria-labelledby=\"error-summary-heading\">"));
    EXPECT_THAT(page.body, HasSubstr(c.heading));
    for (const std::string& field : c.refused) {
      EXPECT_THAT(page.body, HasSubstr("<li><a href=\"#f-" + field + "\">"));
      EXPECT_THAT(page.body, HasSubstr("<p class=\"field-error\" id=\"e-" + field + "\">Error: "));
      // The error's id must come first in aria-describedby. The space or quote required after it
      // keeps a longer id with the same beginning from matching, and [^>]* holds the whole match
      // inside one tag.
      EXPECT_THAT(page.body, ::testing::ContainsRegex("id=\"f-" + field + "\"[^>]*aria-describedby=\"e-" + field +
                                                      "[ \"][^>]*aria-invalid=\"true\""));
    }
    for (const std::string& value : c.shown) EXPECT_THAT(page.body, HasSubstr(value));
    // All or nothing: in the first row max_travel_detour_distance=3 and seam_position=random are
    // acceptable, yet they are not staged while layer_height is refused.
    EXPECT_TRUE(session().pending()->empty());
  }
  // Fixed and applied again, the page stages both edits and says so the usual way.
  EXPECT_EQ(post("/project/quality", "layer_height=0.16&max_travel_detour_distance=3").msg,
            "2 change(s) staged. 2 in total waiting - review and save when ready.");
  // A page drawn as usual again has no summary and no invalid field.
  RawResponse drawn = server_->get("/project/quality");
  EXPECT_THAT(drawn.body, ::testing::Not(HasSubstr("error-summary")));
  EXPECT_THAT(drawn.body, ::testing::Not(HasSubstr("aria-invalid")));
}

// Browsers send nothing for an unticked box, so absence alone cannot mean "off". The page
// therefore lists the boxes it drew in __present, and only a listed box that is missing from the
// post is taken as "0".
TEST_F(SettingsEditor, CheckboxesAreDecidedByThePageThatWasDrawn) {
  // Ticked: "1"; listed as present but not sent: "0"; not listed: left alone.
  EXPECT_EQ(post("/project/support", "__present=enable_support&enable_support=1").msg,
            "1 change(s) staged. 1 in total waiting - review and save when ready.");
  EXPECT_EQ(session().effective_setting("enable_support"), "1");
  // This post lacks __present, so enable_support is not read as unticked and its staged "1" stays.
  EXPECT_EQ(post("/project/support", "other=1").msg, "Nothing changed on this tab. 1 change(s) still staged.");
  post("/project/support", "__present=enable_support");
  EXPECT_TRUE(session().pending()->empty()) << "unticking brings the file's 0 back";
}

// The edit is staged first and the question comes after it, so the user's 100% is already waiting
// when the question page is drawn. Only the density counts as a change here, since grid is already
// the value in effect. return_to carries the tab through the question and back.
TEST_F(SettingsEditor, FullInfillLeadsToTheSlicersQuestion) {
  Redirect asked = post("/project/strength", "sparse_infill_density=100%25&sparse_infill_pattern=grid");
  EXPECT_EQ(asked.path, "/project/infill-question");
  EXPECT_THAT(asked.query, StartsWith("return_to=/project/strength&msg="));
  EXPECT_EQ(asked.msg, "1 change(s) staged. 1 in total waiting - review and save when ready.");
  RawResponse question = server_->get("/project/infill-question?return_to=/project/strength");
  EXPECT_THAT(question.body, HasSubstr("<p>Grid infill pattern doesn't support 100% density.<br>Switch to rectilinear pattern?</p>"));
  EXPECT_THAT(question.body, HasSubstr("No - reset density to default non 100% value (15%)"));
  Redirect answered = post("/project/infill-answer", "return_to=%2Fproject%2Fstrength&answer=yes");
  EXPECT_EQ(answered.path, "/project/strength");
  // The answer adds a second staged change, the pattern, beside the density: 1 + 1 = 2 waiting.
  EXPECT_EQ(answered.msg, "Infill pattern switched to rectilinear (zig-zag) - staged. 2 change(s) waiting - review and save when ready.");
  EXPECT_FALSE(session().infill_conflict());
  // The question page looks at the settings as they are now, so going back to it after answering
  // does not ask again.
  EXPECT_THAT(server_->get("/project/infill-question?return_to=/project/strength").body,
              HasSubstr("The infill combination is fine now - nothing to answer."));
}

// A setting that takes both millimetres and a percentage leaves a bare 150 open to two readings.
// The address of the question carries the key as well as return_to, because the answer has to name
// the setting it is for.
TEST_F(SettingsEditor, ALargeBareNumberLeadsToTheUnitQuestion) {
  Redirect asked = post("/project/quality", "max_travel_detour_distance=150");
  EXPECT_EQ(asked.path, "/project/unit-question");
  EXPECT_THAT(asked.query, StartsWith("key=max_travel_detour_distance&return_to=/project/quality&msg="));
  RawResponse question = server_->get("/project/unit-question?key=max_travel_detour_distance&return_to=/project/quality");
  EXPECT_THAT(question.body, HasSubstr("<p>Is it 150% or 150 mm?<br>YES for 150%, NO for 150 mm.</p>"));
  Redirect answered = post("/project/unit-answer", "key=max_travel_detour_distance&return_to=%2Fproject%2Fquality&answer=yes");
  EXPECT_EQ(answered.path, "/project/quality");
  EXPECT_EQ(answered.msg, "max_travel_detour_distance staged as 150%. 1 change(s) waiting - review and save when ready.");
  // The percent sign is part of the stored text. That is what settles the meaning: the next post
  // sends "150%" and no longer a bare number, so it goes straight back to the tab.
  EXPECT_EQ(session().effective_setting("max_travel_detour_distance"), "150%");
  // Answered once, not asked again when the tab is applied as drawn.
  EXPECT_EQ(post("/project/quality", "max_travel_detour_distance=150%25").path, "/project/quality");
}

// List settings are posted as one field per slot, named key__index. The index counts from 0 and
// the label from 1, so filament_type__1 is "Filament 2 of 2".
TEST_F(SettingsEditor, OneSettingsPageEditsListsSlotBySlotAndKeepsLineBreaks) {
  RawResponse page = server_->get("/project/setting/filament_type");
  EXPECT_THAT(page.body, HasSubstr("<label for=\"f-filament_type__1\">Filament 2 of 2</label>"));
  Redirect staged = post("/project/setting/filament_type", "filament_type__1=PETG-HF");
  EXPECT_EQ(staged.path, "/project/setting/filament_type");
  // Only slot 1 was posted. Slot 0 keeps its PLA, and the whole list is staged as one change.
  EXPECT_EQ(session().effective_setting("filament_type"), nlohmann::ordered_json::array({"PLA", "PETG-HF"}));
  EXPECT_EQ(post("/project/setting/filament_type", "filament_type__0=PLA&filament_type__1=PETG-HF").msg,
            "filament_type is unchanged.");

  // Start G-code is edited in a text area; posting it back unchanged (with the browser's CR LF)
  // stages nothing.
  RawResponse gcode = server_->get("/project/setting/machine_start_gcode");
  EXPECT_THAT(gcode.body, HasSubstr("<textarea id=\"f-machine_start_gcode\" name=\"machine_start_gcode\""));
  // Form text arrives with CR LF line ends (%0D%0A) while the setting holds LF, so the line ends
  // are converted before the comparison. Without that, opening the page and applying it would
  // count as an edit each time.
  EXPECT_EQ(post("/project/setting/machine_start_gcode", "machine_start_gcode=G28+%3B+home%0D%0AM104+S200").msg,
            "machine_start_gcode is unchanged.");
  post("/project/setting/machine_start_gcode", "machine_start_gcode=G28+%3B+home%0D%0AM104+S210");
  // The staged text has a plain LF, so the CR of the browser does not get into the G-code.
  EXPECT_EQ(session().effective_setting("machine_start_gcode"), "G28 ; home\nM104 S210");
  EXPECT_EQ(post("/project/setting/no_such_key", "x=1").msg, "No setting named no_such_key.");
}

// Discarding has three forms: index for one change, selected with drop for the ticked ones, and
// all. Numbers are positions in the list as it stands at that moment, in the order of staging:
// layer_height is 0, curr_bed_type 1 and enable_support 2.
TEST_F(SettingsEditor, TheReviewPageDiscardsOneTheTickedOrAll) {
  post("/project/quality", "layer_height=0.16");
  post("/project/setting/curr_bed_type", "curr_bed_type=Cool+Plate");
  post("/project/support", "__present=enable_support&enable_support=1");
  RawResponse review = server_->get("/project/review");
  EXPECT_THAT(review.body, HasSubstr("<strong>Setting layer_height</strong>: from 0.2 to 0.16"));
  EXPECT_THAT(review.body, HasSubstr("Discard all 3 staged changes"));
  // One change goes back to the tab it came from.
  Redirect one = post("/project/discard", "index=0");
  EXPECT_EQ(one.path, "/project/quality");
  EXPECT_EQ(one.msg, "Discarded: Setting layer_height. You are back on the Quality tab.");
  // Index 0 again, but now a different change: with layer_height gone, curr_bed_type has moved up
  // to the front.
  Redirect other = post("/project/discard", "index=0");
  // This change was staged from a one-setting page, which is not a tab, so the message speaks of
  // "the page it came from" and gives no tab name.
  EXPECT_EQ(other.path, "/project/setting/curr_bed_type");
  EXPECT_EQ(other.msg, "Discarded: Setting curr_bed_type. You are back on the page it came from.");
  // One change is left, so 7 is past the end. The post gets a message and drops nothing, as
  // happens when a Review page is older than the list.
  EXPECT_EQ(post("/project/discard", "index=7").msg, "That change is no longer staged.");
  // "x" is not a position, so it counts as nothing ticked; the remaining change must still be
  // there for the next post to drop.
  EXPECT_EQ(post("/project/discard", "selected=1&drop=x").msg,
            "No change was ticked. Tick the changes to drop, then press the button again - or use Discard all.");
  EXPECT_EQ(post("/project/discard", "selected=1&drop=0").msg, "Discarded 1: Setting enable_support. Nothing is waiting now.");
  EXPECT_EQ(post("/project/discard", "all=1").msg, "Nothing is staged - nothing to discard.");
  post("/project/quality", "layer_height=0.16");
  post("/project/strength", "sparse_infill_density=20%25");
  EXPECT_EQ(post("/project/discard", "all=1").msg,
            "All 2 staged changes discarded: Setting layer_height; Setting sparse_infill_density. Nothing is waiting now.");
}

TEST_F(SettingsEditor, SavingWritesOnlyTheChangeAndKeepsABackup) {
  post("/project/quality", "layer_height=0.16");
  Redirect saved = post("/project/save", "return_to=%2Fproject%2Fquality");
  EXPECT_EQ(saved.path, "/project/quality");
  EXPECT_THAT(saved.msg, StartsWith("Saved and verified: 1 change written to part.3mf."));
  // Read by Python's zipfile: the value is in, the bookkeeping names it, every other entry is as it was.
  const char* script = R"(
import json, sys, zipfile
before, after = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
settings = json.loads(after.read("Metadata/project_settings.config"))
print(settings["layer_height"], settings["different_settings_to_system"])
for name in before.namelist():
    if name != "Metadata/project_settings.config" and before.read(name) != after.read(name):
        print("changed:", name)
print(sorted(before.namelist()) == sorted(after.namelist()))
)";
  // Argument 1 is the fixture and argument 2 the saved copy, so the script compares before with
  // after. A reader that shares no code with the program also shows that the archive is readable
  // elsewhere.
  auto run = testing::run_program({"python3", "-c", script, testing::project_fixture("session_one_plate.3mf").string(),
                                   project_.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Exactly two lines: a "changed:" line between them would mean that an entry other than the
  // settings differs, and False at the end that an entry was added or lost.
  EXPECT_EQ(run.output, "0.16 ['layer_height', '', '', '']\nTrue\n");
  // Adding a bool adds 0 or 1, so this counts the regular files. One save must leave exactly one
  // backup.
  std::size_t backups = 0;
  for (const auto& entry : fs::directory_iterator(folder_.path() / "backups")) backups += entry.is_regular_file();
  EXPECT_EQ(backups, 1u);
  RawResponse tab = server_->get("/project/backups");
  EXPECT_THAT(tab.body, HasSubstr("holds the version last saved"));
  EXPECT_THAT(tab.body, HasSubstr(">Restore this version</button>"));
}

// A project opened through a symbolic link (a shortcut to the printer's folder) is saved into the
// file the link leads to; the link stays a link.
TEST_F(SettingsEditor, AProjectOpenedThroughALinkIsSavedIntoItsFile) {
  const fs::path link = folder_.path() / "shortcut.3mf";
  fs::create_symlink(project_, link);
  EXPECT_EQ(post("/open", "path=" + urlquote(link.string())).path, "/project/quality");
  post("/project/quality", "layer_height=0.16");
  Redirect saved = post("/project/save", "return_to=%2Fproject%2Fquality");
  // The message uses the name the project was opened by, the link's, although the bytes go into
  // part.3mf.
  EXPECT_THAT(saved.msg, StartsWith("Saved and verified: 1 change written to shortcut.3mf."));
  // Writing a new file and renaming it over the opened path would replace the link itself and
  // leave part.3mf with its old content. This line and the next catch the two halves of that.
  EXPECT_TRUE(fs::is_symlink(link));
  // A fresh session on the real path reads from disk, so the value cannot come from the state of
  // the session that saved it.
  EXPECT_EQ(project::ProjectSession(project_).effective_setting("layer_height"), "0.16");
  EXPECT_FALSE(session().is_stale());
}

// A sliced file is the printer's: its settings are shown, never changed, and the refusal names the
// project to edit instead.
TEST_F(SettingsEditor, ASlicedFileOpensReadOnly) {
  const fs::path sliced = folder_.path() / "part.gcode.3mf";
  fs::copy_file(testing::project_fixture("sliced.gcode.3mf"), sliced);
  // Taken before the file is opened, so that the comparison at the end covers opening as well as
  // the refused posts.
  const std::string original = testing::read_file(sliced);
  EXPECT_THAT(server_->get("/files").body, HasSubstr("part.gcode.3mf (sliced) - saved "));
  EXPECT_EQ(post("/open", "path=" + urlquote(sliced.string())).path, "/project/quality");
  EXPECT_THAT(server_->get("/project/quality").body,
              HasSubstr("Project note: this is a sliced file, made for the printer. Its settings are shown, but "
                        "Tolvane changes nothing in it; to edit them, open the project file part.3mf."));
  const std::string refusal =
      "Problem: This is a sliced file, made for the printer: its G-code would no longer match changed settings, so "
      "Tolvane changes nothing in it. To edit the settings, open the project file part.3mf and slice again.";
  // The same refusal must come from all three ways to change the file: a tab, a one-setting page
  // and saving. Saving is refused even though nothing is staged.
  EXPECT_EQ(post("/project/quality", "layer_height=0.16").msg, refusal);
  EXPECT_EQ(post("/project/setting/curr_bed_type", "curr_bed_type=Cool+Plate").msg, refusal);
  EXPECT_EQ(post("/project/save", "return_to=%2Fproject%2Fquality").msg, refusal);
  // Posting the file's own value changes nothing, so a tab applied as drawn gets the usual message
  // and no refusal.
  EXPECT_EQ(post("/project/quality", "layer_height=0.2").msg, "Nothing changed on this tab. ");
  EXPECT_TRUE(session().pending()->empty());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both archives, binary bytes and all,
  // when they differ.
  EXPECT_TRUE(testing::read_file(sliced) == original);
}

// Opening another project or closing never drops staged changes unasked: a page of its own asks
// to save them, discard them or go back.
TEST_F(SettingsEditor, StagedChangesAreNeverDroppedUnasked) {
  const fs::path other = folder_.path() / "other.3mf";
  fs::copy_file(testing::project_fixture("session_two_plates.3mf"), other);
  post("/project/quality", "layer_height=0.16");

  Redirect asked = post("/open", "path=" + urlquote(other.string()));
  EXPECT_EQ(asked.path, "/project/unsaved");
  // Being asked is not yet opening: the old project and its staged change must still be in place
  // behind the question.
  EXPECT_EQ(session().path(), project_);
  // The query of the redirect is passed on unchanged, since it tells the page what the user was
  // about to do; the heading and the buttons name other.3mf from it.
  RawResponse question = server_->get("/project/unsaved?" + asked.query);
  EXPECT_THAT(question.body, HasSubstr("<h1>Save the staged changes first?</h1>"));
  EXPECT_THAT(question.body, HasSubstr("1 staged change to part.3mf is not saved yet. Opening other.3mf would drop it."));
  EXPECT_THAT(question.body, HasSubstr("id=\"btn-unsaved-save\" autofocus>Save it, then open other.3mf</button>"));
  EXPECT_THAT(question.body, HasSubstr("<a href=\"/project/review\" id=\"unsaved-back\">Go back to the project</a>"));

  // Saving first: the change is in the file, then the other project is open.
  Redirect saved = post("/project/unsaved-answer", "then=open&answer=save&path=" + urlquote(other.string()));
  EXPECT_EQ(saved.path, "/project/quality");
  EXPECT_THAT(saved.msg, StartsWith("Saved and verified: 1 change written to part.3mf."));
  // Two steps were done by one answer, so the one message has to report both the save and the
  // opening.
  EXPECT_THAT(saved.msg, HasSubstr("Opened other.3mf."));
  EXPECT_EQ(session().path(), other);
  EXPECT_EQ(project::ProjectSession(project_).effective_setting("layer_height"), "0.16");

  // Discarding before closing.
  post("/project/quality", "layer_height=0.12");
  EXPECT_EQ(post("/project/close", "").path, "/project/unsaved");
  // Closing also waits for the answer. Until then the session pointer must not be null.
  EXPECT_TRUE(server_->state().session.get());
  Redirect closed = post("/project/unsaved-answer", "then=close&answer=discard");
  EXPECT_EQ(closed.path, "/");
  EXPECT_EQ(closed.msg, "1 staged change discarded. Project closed.");
  // From here until the next /open there is no session, so session() must not be called.
  EXPECT_FALSE(server_->state().session.get());
  // Read from disk again: the discarded 0.12 did not reach other.3mf, which still has its 0.2.
  EXPECT_EQ(project::ProjectSession(other).effective_setting("layer_height"), "0.2");

  // Nothing staged: nothing to ask.
  EXPECT_EQ(post("/open", "path=" + urlquote(other.string())).path, "/project/quality");
  EXPECT_EQ(post("/project/close", "").path, "/");
}

// Long words never break the page: a 9 KB paste refused, and opening a project of 400 objects, each
// lead to a page that says so.
TEST_F(SettingsEditor, LongStatusesReachTheirPage) {
  // 9 * 1024 = 9216 digits. Each character is a digit, but the value is far beyond the largest
  // double, about 1.8e308, so it is refused as not finite. The refused page repeats the text
  // twice, in the field and in the error.
  const std::string paste(9 * 1024, '7');
  RawResponse refused = server_->post("/project/setting/layer_height", "layer_height=" + paste);
  EXPECT_EQ(refused.status, 200);
  EXPECT_THAT(refused.body, HasSubstr("value=\"" + paste + "\""));
  EXPECT_THAT(refused.body, HasSubstr("&quot;" + paste + "&quot; is not one."));

  const fs::path many = folder_.path() / "batch.3mf";
  fs::copy_file(testing::project_fixture("session_many_objects.3mf"), many);
  Redirect opened = post("/open", "path=" + urlquote(many.string()));
  EXPECT_THAT(opened.msg, StartsWith("Opened batch.3mf. 400 objects: Part 2, Part 4"));
  // The status text travels in the query of the redirect, so the test follows it: a redirect alone
  // would not show that the server accepts an address this long.
  EXPECT_EQ(server_->get(opened.path + "?" + opened.query).status, 200);
}

TEST_F(SettingsEditor, AllSettingsListsByScopeAndSearches) {
  RawResponse all = server_->get("/project/all");
  EXPECT_THAT(all.body, HasSubstr("Search all "));
  EXPECT_THAT(all.body, HasSubstr("<h3>Printer settings ("));
  EXPECT_THAT(all.body, HasSubstr("Layer height (layer_height)</a> - current value: 0.2"));
  // Decodes to "INFILL dens". Case is ignored and part of a word is enough, so it finds
  // sparse_infill_density, while the result line repeats the search as it was typed.
  RawResponse found = server_->get("/project/all?q=INFILL+dens");
  EXPECT_THAT(found.body, HasSubstr("<p id=\"search-results\" tabindex=\"-1\" data-focus-on-load>1 setting matches "
                                    "'INFILL dens'.</p>"));
  // The wording follows the count: "1 setting matches" above, but "0 settings match" here.
  EXPECT_THAT(server_->get("/project/all?q=a+b+c+nothing").body, HasSubstr(">0 settings match 'a b c nothing'.</p>"));
  EXPECT_THAT(found.body, HasSubstr("sparse_infill_density"));
}

// Where the slicer keeps a number, only a number goes back: in a field of its own, in a text field
// and in each slot of a list, with "%" only where the setting takes one. Text stays text.
TEST_F(SettingsEditor, NumbersStayNumbers) {
  const fs::path numbers = folder_.path() / "numbers.3mf";
  fs::copy_file(testing::project_fixture("session_numbers.3mf"), numbers);
  ASSERT_EQ(post("/open", "path=" + urlquote(numbers.string())).path, "/project/quality");
  // refusal holds only the middle of the message; the loop puts "Error: " before it and " is not
  // one." after it.
  struct Case {
    const char* target;
    const char* body;
    const char* refusal;  // null: the value is staged
  };
  // In a form body "+" stands for a blank, so "+45" arrives as " 45" and is accepted, and "30+EUR"
  // as "30 EUR". 1e-400 looks like a number but is smaller than the smallest double, about
  // 4.9e-324, and is refused instead of becoming 0.
  const Case cases[] = {
      {"/project/setting/bridge_angle", "bridge_angle=nan", "bridge_angle needs a number, such as 0.2 - &quot;nan&quot;"},
      {"/project/setting/bridge_angle", "bridge_angle=0x10", "bridge_angle needs a number, such as 0.2 - &quot;0x10&quot;"},
      {"/project/setting/bridge_angle", "bridge_angle=45%25", "bridge_angle needs a number, such as 0.2 - &quot;45%&quot;"},
      {"/project/setting/bridge_angle", "bridge_angle=+45", nullptr},
      {"/project/setting/nozzle_temperature", "nozzle_temperature__0=220&nozzle_temperature__1=1e-400",
       "nozzle_temperature, Filament 2 of 2 needs a number, such as 0.2 - &quot;1e-400&quot;"},
      {"/project/setting/nozzle_temperature", "nozzle_temperature__1=nan",
       "nozzle_temperature, Filament 2 of 2 needs a number, such as 0.2 - &quot;nan&quot;"},
      {"/project/setting/nozzle_temperature", "nozzle_temperature__1=235", nullptr},
      {"/project/setting/filament_cost", "filament_cost__1=30+EUR", nullptr},
      {"/project/setting/layer_height", "layer_height=0.2%25", "Layer height needs a number, such as 0.2 - &quot;0.2%&quot;"},
      {"/project/quality", "max_travel_detour_distance=150%25", nullptr},
      // Its field's unit says it takes a percentage, though the file holds a plain number.
      {"/project/setting/infill_wall_overlap", "infill_wall_overlap=20%25", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Accepted rows pile up in one session, so each row is measured against the count just before
    // it. A new accepted row must edit a setting that no earlier one staged, or the count would
    // not grow by one.
    const std::size_t staged = session().pending()->size();
    RawResponse answer = server_->post(c.target, c.body);
    if (c.refusal) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_THAT(answer.body, HasSubstr(std::string("Error: ") + c.refusal + " is not one."));
      EXPECT_THAT(answer.body, HasSubstr("aria-invalid=\"true\""));
      EXPECT_EQ(session().pending()->size(), staged);
    } else {
      // 303 is the redirect after a staged edit; a refusal draws the page at once with 200.
      EXPECT_EQ(answer.status, 303);
      EXPECT_EQ(session().pending()->size(), staged + 1);
    }
  }
  // Slot 0 was not sent with the accepted 235 and keeps its 220. Both slots stay strings, the form
  // in which the settings hold numbers.
  EXPECT_EQ(session().effective_setting("nozzle_temperature"), nlohmann::ordered_json({"220", "235"}));
  EXPECT_EQ(session().effective_setting("filament_cost"), nlohmann::ordered_json({"20", "30 EUR"}));
}

}  // namespace
}  // namespace tolvane::web
