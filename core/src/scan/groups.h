// Groups of related files (a RAW file, its JPEG and their sidecars travel together) and
// the two choices that leave files on the source: excluded videos and pair mode.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "records.h"
#include "scan/import_plan.h"
#include "scan/source_scan.h"

namespace pictavor {

// A supported file of the scan with what grouping needs to know of it.
struct ScannedFile {
  SourceFile file;
  FileClass file_class = FileClass::Photo;
  std::string stem;
  // `path_order_key` of the exact parent of file.path: it identifies the folder and sorts
  // folders in path order, at a fraction of a path object's memory.
  std::string folder_key;
};

// Groups files (given in path order) by folder and Unicode lower-cased stem. Groups come
// in folder path order, then by lower-cased stem bytes; within a key: one Photo group
// (RAW photos first, then the other photos, then the sidecars), then one Video group per
// video (the first takes the sidecars when there is no photo), or one SidecarOnly group.
// Fills `name`, `leader`, `members` and `kind`.
std::vector<PlannedGroup> build_groups(std::vector<ScannedFile> files);

// Removes every Video group and appends its members' paths to `excluded`.
void exclude_videos(std::vector<PlannedGroup>& groups, std::vector<std::filesystem::path>& excluded);

// Under raw_only / jpeg_only, moves the dropped side of each RAW+JPEG Photo group (the
// photos and the sidecars named after them) to `excluded` and points `leader` at the first
// remaining member. Groups holding only one side are left alone; `both` changes nothing.
void apply_pair_mode(std::vector<PlannedGroup>& groups, PairMode pair_mode,
                     std::vector<std::filesystem::path>& excluded);

}  // namespace pictavor
