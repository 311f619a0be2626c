// The report as JSON Lines, as kelvara-verify --json writes it and the window saves it: one
// object per finding and a last one with the verdict, the counts per kind and the exit
// status. Paths are bytes: one that is valid UTF-8 goes in "path", any other in
// "path_base64", so that no name is lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/Finding.h"
#include "report/JsonText.h"
#include "report/RunCounts.h"
#include "system/DeviceReads.h"

namespace kelvara {

// Findings counted by kind, in FindingKind's order.
using FindingCounts = std::array<std::size_t, 8>;

// The line of one finding, ending in "\n":
// {"kind":"missing","entry":"file","path":"two/a.txt"}
// A link that leads nowhere is named as one, though the text report calls it a file:
// {"kind":"extra","entry":"link","path":"two/l"}
// A data finding whose contents were compared adds where they first differ (unless they
// were compared with a manifest's checksum, which does not say), and whether the two files'
// sizes and modified times are the same (only when they are):
// {"kind":"data","entry":"file","path":"two/b.bin","offset":51199,"same_status":true}
// A finding about a copy that changed during the run (gone, cut or grown, or of another kind
// since the structure pass found it) says so, and, for one cut or grown, where the shorter
// file ends:
// {"kind":"data","entry":"file","path":"two/sub/z","changed_during_run":true}
// {"kind":"data","entry":"file","path":"two/a","offset":2147483648,"changed_during_run":true}
// Two single files of different kinds: {"kind":"kind","entry":"file","path":"two/fifo"}
// A MISSING or EXTRA name that the other side holds in another Unicode form or case names
// it (encoded as the path is), says how they differ, and, for a case, whether PATH2's
// folder is known to ignore case:
// {"kind":"missing","entry":"file","path":"two/Foo","same_name_as":"foo",
//  "name_differs_in":"case","case_insensitive_folder":true}
// A TIME finding whose times lie a whole number of hours apart gives them (PATH2 later:
// positive): {"kind":"time","entry":"file","path":"two/c.txt","time_shift_hours":-1}
std::string JsonFindingLine(const Finding& finding);

// The last line, ending in "\n", with what the run compared (`run`'s files, folders and
// bytes compared, and the folders of each path that hold entries that were not compared, as
// the folder against each is not walked) and whether the files of PATH2 whose data was read
// were proven read from their drive, with the reasons of those that were not (every reason,
// in Unproven's order):
// {"verdict":"differences","counts":{"missing":1,...},"files_compared":12,
//  "folders_compared":3,"folders_not_compared":{"path1":0,"path2":0},"bytes_compared":40960,
//  "device_reads":{"proven":2,"unproven":1,"memory":0,
//                  "unproven_reasons":{"pages-in-use":1,"fuse-server-cache":0,...}},
//  "exit_status":1}
std::string JsonSummaryLine(const FindingCounts& counts, const RunCounts& run,
                            const DeviceReadFigures& deviceReads, int exitStatus);

}  // namespace kelvara
