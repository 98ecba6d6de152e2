// Release strings of the agent: the releases whose configuration files the installation
// tool recognises (levels 4 to 9, oldest first) and the agent's own release.
//
// Each is four dot-separated decimal numbers; all seven are fixed and distinct. A
// configuration file of levels 4 to 9 carries its level's string in `agent_version`.
#pragma once

#include <cstdint>

// The agent's own release.
inline constexpr char AGENT_RELEASE[] = "7.2.0.4";

// Lowest and highest release level that has a release string.
inline constexpr int32_t RELEASE_LEVEL_FIRST = 4;
inline constexpr int32_t RELEASE_LEVEL_LAST = 9;

// Number of entries of kestrunReleaseStrings.
inline constexpr int32_t KESTRUN_RELEASE_COUNT = 7;

// Entries 0 to 5: the release strings of levels 4 to 9; entry 6: AGENT_RELEASE.
extern const char* const kestrunReleaseStrings[KESTRUN_RELEASE_COUNT];

// The release string of a level from 4 to 9, or null for any other level.
const char* releaseStringOfLevel(int32_t level);
