// Setup files typed by hand from the file tables, field by field, so that the reader
// is checked against the format and not against our own writer.
#pragma once

#include "SetupTestUtil.h"

namespace fixture {

// "SetupKXS Version 2.03", stored map size 1000 x 1000.
inline const std::string kHead = "15 53 65 74 75 70 4B 58 53 20 56 65 72 73 69 6F 6E 20 32 2E 30 33"
                                 "E8 03 00 00" "E8 03 00 00";
inline const std::string kTrailer = "00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00";

// A: no devices, title "ab", option flag 1.
inline std::vector<uint8_t> Minimal()
{
    return Hex(kHead +
               "00 00 00 00 00 40 8F 40" // world width 1000.0
               "00"                      // background name ""
               "00{52}"                   // 13 empty groups
               "00 00 00 00"             // no templates
               "03 00 00 00 C2 40 0C"    // title block, 3 bytes
               "01 00 00 00" +           // option flag
               kTrailer);
}

// B: a multi-drop socket linked to a KXS sensor, one template, title "Site".
inline const std::string kSocket =
    "00{8}" "00{8}"                 // x, y
    "01 53"                       // name "S"
    "01 00 00 00"                 // one pin
    "00 00 00 00" "00 00 00 00"   //   flags A, B
    "05 00 00 00"                 //   type: line <MULTI-DROP>
    "00 00 00 00"                 //   input set
    "05 00 00 00"                 //   peer type
    "05 00 00 00" "00 00 00 00" "00 00 00 00" // owner type 5, index 0, position 0
    "00"                          //   name ""
    "FF FF FF 7F"                 //   maximum links
    "01 00 00 00"                 //   one link
    "07 00 00 00 00 00 00 00 00 00 00 00" // KXS 0, pin 0
    "00 00 00 00" "00 00 00 00"   //   number, extra
    "00 00 00 00"                 // line kind: multi-drop
    "04 43 4F 4D 32"              // port "COM2"
    "04 39 36 30 30"              // baud "9600"
    "01 00 00 00"                 // multi-drop option
    "00 00 00 00" "E8 03 00 00";  // self-test settings 0, 1000

inline const std::string kSensorPartKxs =
    "FF FF FF FF"                                   // host address -1
    "00{16}" "00 00 00 00 00 00 24 40" "00{24}"        // head 0: z = 10
    "00{48}"                                          // head 1
    "01 00 00 00"                                    // aim by placement
    "00 00 00 00 00 00 00 40" "00{72}"                // tilt table: 2, then 0
    "00 00 00 00 00 00 3E 40"                        // pan offset 30
    "05 00 00 00";                                   // image count

inline const std::string kKxs =
    "00 00 00 00 00 40 7F 40" "00 00 00 00 00 70 77 40" // x 500, y 375
    "02 4B 31"                                          // name "K1"
    "01 00 00 00"                                       // one pin
    "00{8}" "05 00 00 00" "00 00 00 00" "05 00 00 00"    //   flags, type 5, set, peer 5
    "07 00 00 00" "00 00 00 00" "00 00 00 00"           //   owner 7, index 0, position 0
    "01 4C"                                             //   name "L"
    "01 00 00 00" "01 00 00 00"                         //   maximum 1, one link
    "05 00 00 00 00 00 00 00 00 00 00 00"               //   socket 0, pin 0
    "00 00 00 00" "00 00 00 00" +                       //   number, extra
    kSensorPartKxs +
    "00 00 00 00"                                       // line kind: multi-drop
    "03 00 00 00"                                       // address 3
    "00 00 00 00 00 80 56 40"                           // heading 90
    "00 00 00 00 00 00 59 40"                           // range 100
    "00 00 00 00"                                       // reserved
    "08 00 00 00 A0 00 00 00 18 15 00 00 01 00 00 00 01 00 00 00 10 00 00 00"
    "08 00 00 00 A0 00 00 00 18 15 00 00 01 00 00 00 01 00 00 00 10 00 00 00"
    "01 00 00 00" "01 74"                               // one text "t"
    "01 00 00 00"                                       // border: one vertex
    "07 00 00 00" "00{8}" "00 00 00 00 00 00 E0 3F"      //   tag 7, angle 0, radius 0.5
    "FF FF FF FF" "00 00 00 00 00 80 46 40" "00 00 00 00 00 00 F0 3F" // tag -1, 45, 1.0
    "00 00 00 00";                                      // reserved

inline std::vector<uint8_t> SocketAndKxs()
{
    return Hex(kHead +
               "00 00 00 00 00 40 8F 40"       // world width 1000.0
               "07 6D 61 70 2E 62 6D 70"       // background "map.bmp"
               "00{20}"                         // groups 0 to 4
               "01 00 00 00" + kSocket +       // group 5
               "00 00 00 00"                   // group 6
               "01 00 00 00" + kKxs +          // group 7
               "00{20}"                         // groups 8 to 12
               "01 00 00 00"                   // one template
               "01 00 00 00"                   //   one point
               "02 54 31"                      //   title "T1"
               "06 64 63 2E 62 6D 70"          //   picture "dc.bmp"
               "00 00 00 00 00 00 34 40" "00 00 00 00 00 00 3E 40" "02 63 31" // (20, 30) "c1"
               "08 00 00 00 A6 A4 A1 53 06 00 00 00" // title block, 8 bytes: "Site"
               "00 00 00 00" + kTrailer);
}

// C: a dry-contact sensor, a TQM sensor and a Pelco PTZ camera, no trailer.
inline const std::string kHeadC = kHead +
                                  "00 00 00 00 00 40 6F 40" // world width 250.0
                                  "00"                      // no background
                                  "00{32}";                  // groups 0 to 7
inline const std::string kDryContact =
    "01 00 00 00"                                        // group 8: one object
    "00 00 00 00 00 00 24 40" "00 00 00 00 00 00 34 40"  // x 10, y 20
    "02 44 31"                                           // name "D1"
    "02 00 00 00"                                        // two pins
    "00{8}" "12 00 00 00" "01 00 00 00" "13 00 00 00"     //   type 18, own inputs, peer 19
    "08 00 00 00" "00 00 00 00" "00 00 00 00" "00"       //   owner 8/0, position 0, name ""
    "01 00 00 00" "00 00 00 00"                          //   maximum 1, no link
    "03 00 00 00" "00 00 00 00"                          //   number 3, extra 0
    "00{8}" "11 00 00 00" "00 00 00 00" "11 00 00 00"     //   type 17 camera
    "08 00 00 00" "00 00 00 00" "01 00 00 00" "00"       //   owner 8/0, position 1
    "01 00 00 00" "01 00 00 00" "0A 00 00 00 00 00 00 00 00 00 00 00" // PTZ camera 0, pin 0
    "00 00 00 00" "00 00 00 00"
    "02 00 00 00" "00{96}" "00 00 00 00" "00{80}" "00{8}" "03 00 00 00" // sensor part, host 2, 3 images
    "00 00 00 00"                                        // template 0
    "00 00 00 00 00 80 56 40" "00 00 00 00 00 80 46 40" "00 00 00 00 00 00 24 40"; // pan 90, tilt 45, zoom 10
inline const std::string kTqmCount = "01 00 00 00"; // group 9: one object
inline const std::string kTqm =
    "00 00 00 00 00 00 59 40" "00 00 00 00 00 C0 62 40"  // x 100, y 150
    "02 54 31" "00 00 00 00"                             // name "T1", no pins
    "FF FF FF FF" "00{96}" "00 00 00 00" "00{80}" "00{8}" "05 00 00 00" // sensor part
    "04 00 00 00"                                        // address 4
    "02 00 00 00 04 00 00 00 90 01 00 00"                // parameters 2, 4, 400
    "00 00 00 00 00 C0 62 40"                            // range 150
    "00 00 00 00 00 80 46 40";                           // direction 45
inline const std::string kRestC =
    "01 00 00 00"                                        // group 10: one PTZ camera
    "00{16}" "02 50 31" "01 00 00 00"                     // x 0, y 0, name "P1", one pin
    "00{8}" "02 00 00 00" "00 00 00 00" "01 00 00 00"     //   video <OUT>, peer video <IN>
    "0A 00 00 00" "00 00 00 00" "00 00 00 00" "00"       //   owner 10/0, position 0
    "FF FF FF 7F" "00 00 00 00" "00 00 00 00" "00 00 00 00"
    "0B 00 00 00"                                        // make 11 (Pelco)
    "00{33}" "05" "00 00"                                 // address block: Pelco 5 at byte 33
    "00{8}" "00 00 00 00 00 00 24 40" "00{64}"             // zoom table 0, 10, 0...
    "00{80}"                                              // second table
    "00{8}"                                               // groups 11, 12
    "00 00 00 00"                                        // no templates
    "00 00 00 00"                                        // empty title block
    "02 00 00 00";                                       // option flag 2

inline std::vector<uint8_t> DryTqmPtz() { return Hex(kHeadC + kDryContact + kTqmCount + kTqm + kRestC); }
// Offset of the TQM object inside DryTqmPtz().
inline size_t TqmOffset() { return Hex(kHeadC + kDryContact + kTqmCount).size(); }

} // namespace fixture
