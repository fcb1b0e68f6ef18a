#pragma once
// board-sim's steps for the stand-ins' scenario, appended as rows to the root's scenario file
// (board/scenario.h), which the camera stand-in reads for its road and the post-processing
// stand-in for its vehicle boxes:
//   lanes LB LT RB RT [SECONDS]   the road with lines crossing rows 188 and 128 of a 400x240
//                                 view at those x, reached over SECONDS
//   objects [X,Y,W,H,DIST]...     from now on these boxes of the 640x360 frame, at most 8;
//                                 none without arguments

#include <string>
#include <vector>

bool scenario_step(const std::string& command);
// "" when the step can be carried out, else its usage.
std::string scenario_check(const std::vector<std::string>& step);
// Appends the step's row. false when it could not be written.
bool scenario_run(const std::vector<std::string>& step);
