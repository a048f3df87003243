/*
 * Checks, with tables of cases, how a slicer's preset list is cut down to the presets that suit a
 * printer. A short token and a model name are first derived from the printer's name, and the
 * narrowing rules then look for these in the preset names. The last test covers Prusa printers,
 * where model and variant are given separately. Throughout, a rule that would leave nothing
 * returns the list it was given, so a user is not left without a choice.
 */
#include "slicers/preset_narrowing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace tolvane::slicers {
namespace {

using Names = std::vector<std::string>;

// The model name is the printer's name without outer spaces and without a closing nozzle size;
// "Voron 2.4 350" keeps its numbers because no "nozzle" follows them. The token is the word after
// "Bambu Lab ", so "Bambu Lab X1 Carbon 0.4 nozzle" gives "X1", and it is empty for other makers.
TEST(PresetNarrowing, ThePrinterNameGivesItsTokenAndModelName) {
  struct Case {
    const char* printer;
    const char* token;
    const char* model;
  };
  const Case cases[] = {
      {"Bambu Lab H2C 0.4 nozzle", "H2C", "Bambu Lab H2C"},
      {"Bambu Lab X1 Carbon 0.4 nozzle", "X1", "Bambu Lab X1 Carbon"},
      {"Creality K2 Plus 0.4 nozzle", "", "Creality K2 Plus"},
      {"Anycubic Kobra 3 0.25 nozzle  ", "", "Anycubic Kobra 3"},
      {"My printer 4 nozzle", "", "My printer"},
      {"Voron 2.4 350", "", "Voron 2.4 350"},
      {"  Creality K1  ", "", "Creality K1"},
      // A number glued to the model, or without its whole part, is part of the name.
      {"Printer X10.4 nozzle", "", "Printer X10.4 nozzle"},
      {"Creality K1 .4 nozzle", "", "Creality K1 .4 nozzle"},
      {"Bambu Lab ", "", "Bambu Lab"},
      {"Bambu Labs P1S", "", "Bambu Labs P1S"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_token(c.printer), c.token) << c.printer;
    EXPECT_EQ(model_name(c.printer), c.model) << c.printer;
  }
}

TEST(PresetNarrowing, EachRuleKeepsThePrintersPresetsOrTheWholeList) {
  const Names bambu = {"0.20mm Standard @BBL H2C", "0.20mm Standard @BBL X1C", "0.20mm Standard @BBL X1E",
                       "0.20mm Standard @BBL P1P", "0.16mm Fine @BBL H2C"};
  const Names creality = {"Hyper PLA @Creality K2 Plus 0.4 nozzle", "Hyper PLA @Creality K1C 0.4 nozzle",
                          "CR-PLA @Creality K2 Plus 0.6 nozzle", "Generic PLA"};
  // One preset carries the full model name "Bambu Lab H2C" and another just the token H2C, which
  // lets the cases tell the two steps of the family rule apart.
  const Names orca = {"Bambu PLA Basic @BBL X1C", "Bambu PLA Basic @BBL H2C", "Generic PLA @Bambu Lab H2C",
                      "Generic PLA"};
  using Rule = std::function<Names(Names, std::string_view)>;
  const Rule token = narrow_by_model_token, name = narrow_by_model_name, family = narrow_for_orca_family;
  struct Case {
    const char* what;
    // A reference, so the rule objects above must outlive the table.
    const Rule& rule;
    const Names& names;
    const char* printer;
    Names kept;
  };
  // The family rule stops at the first step that finds something. For the H2C the model name finds
  // one preset, and the one matching by token alone is dropped. For the X1 Carbon the model name
  // finds none, so the token X1 is tried and finds "@BBL X1C".
  const Case cases[] = {
      {"token", token, bambu, "Bambu Lab H2C 0.4 nozzle", {"0.20mm Standard @BBL H2C", "0.16mm Fine @BBL H2C"}},
      {"token begins the model", token, bambu, "Bambu Lab X1 Carbon 0.4 nozzle",
       {"0.20mm Standard @BBL X1C", "0.20mm Standard @BBL X1E"}},
      {"no token", token, bambu, "Creality K2 Plus 0.4 nozzle", bambu},
      {"token matches nothing", token, bambu, "Bambu Lab A1 mini 0.4 nozzle", bambu},
      {"model name", name, creality, "Creality K2 Plus 0.4 nozzle",
       {"Hyper PLA @Creality K2 Plus 0.4 nozzle", "CR-PLA @Creality K2 Plus 0.6 nozzle"}},
      {"model name matches nothing", name, creality, "My own printer", creality},
      {"empty printer", name, creality, "", creality},
      {"family: model name first", family, orca, "Bambu Lab H2C 0.4 nozzle", {"Generic PLA @Bambu Lab H2C"}},
      {"family: then the token", family, orca, "Bambu Lab X1 Carbon 0.4 nozzle", {"Bambu PLA Basic @BBL X1C"}},
      {"family: else everything", family, orca, "Voron 2.4 350 0.4 nozzle", orca},
      {"family: a token matching nothing", family, orca, "Bambu Lab A1 0.4 nozzle", orca},
      {"empty list", family, {}, "Bambu Lab H2C 0.4 nozzle", {}},
  };
  // The comparison includes order, so narrowing must keep the presets in their original sequence.
  for (const Case& c : cases) EXPECT_EQ(c.rule(c.names, c.printer), c.kept) << c.what;
}

TEST(PresetNarrowing, APrusaPrinterKeepsItsModelAndPrefersItsVariant) {
  const Names names = {"0.20mm SPEED @COREONE HF0.4", "0.20mm SPEED @COREONE HF0.6", "0.20mm QUALITY @COREONE",
                       "0.20mm SPEED @MK4S HF0.4", "0.15mm DETAIL @COREONE 0.4"};
  // Expected when no variant is given: the model's presets, whatever their variant.
  const Names all_coreone = {"0.20mm SPEED @COREONE HF0.4", "0.20mm SPEED @COREONE HF0.6", "0.20mm QUALITY @COREONE",
                             "0.15mm DETAIL @COREONE 0.4"};
  struct Case {
    const char* model;
    const char* variant;
    Names kept;
  };
  // A preset naming no variant suits them all, so "@COREONE" stays for HF0.4 and is the sole one
  // left for HF0.8. "@COREONE 0.4" is dropped for HF0.4, as the variant must match in full. An
  // empty model leaves the list whole, even though HF0.4 occurs in it.
  const Case cases[] = {
      {"COREONE", "HF0.4", {"0.20mm SPEED @COREONE HF0.4", "0.20mm QUALITY @COREONE"}},
      {"COREONE", "", all_coreone},
      {"COREONE", "HF0.8", {"0.20mm QUALITY @COREONE"}},
      {"MK4S", "0.6", {"0.20mm SPEED @MK4S HF0.4"}},  // no preset of that variant: the model's
      {"XL", "0.4", names},
      {"", "HF0.4", names},
  };
  for (const Case& c : cases)
    EXPECT_EQ(narrow_by_printer_model(names, c.model, c.variant), c.kept) << c.model << " " << c.variant;
}

}  // namespace
}  // namespace tolvane::slicers
