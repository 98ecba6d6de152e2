// The argument vectors the scanner programs accept, checked exactly as the agent builds them
// (S is the agent's scanner directory, D its sibling scanner_default, CFG a configuration
// file: S/<prefix><v>.0.xml or D/<prefix>default.xml):
//   fennhw  -zip -c CFG -o S/marl_hw_output.gz          (mode "hw", prefix marl_hw_config_)
//   fennhw  -zip -c CFG -o S/marl_fullhw_output.gz      ("fullhw", marl_fullhw_config_)
//   fennsw  -zip -c CFG -g S/catalog_files.txt [-e S/warnings_sw.xml] -o S/marl_local_sw_output.gz
//           ("local", marl_local_sw_config_)
//   fennsw  -zip -c CFG -g S/remote_catalog_files.txt [-e S/warnings_sw.xml]
//           -o S/marl_remote_sw_output.gz               ("remote", marl_remote_sw_config_)
//   fennuse setup -i CFG -id 8613-K72                   ("setup", marl_use_config_)
//   fennuse snapshot -id 8613-K72                       ("snapshot")
//   fennuse report -zip -o S/marl_use_output.gz -id 8613-K72   ("report")
//   fennfs  -reset                                      ("reset")
// A fennsw or fennfs call whose first argument is not "-zip" or "-reset" is a user's scan
// (mode "user"): any arguments, with an optional "-o FILE" and "-zip".
#pragma once

#include <string>

namespace fenn {

// The product identifier every use-scanner call carries.
constexpr const char PRODUCT_ID[] = "8613-K72";

enum class Tool { Hardware, Software, Use, FileSystem };

struct ScannerCall {
    Tool tool = Tool::Hardware;
    std::string mode;
    std::string config;   // -c or -i
    std::string catalogs; // -g
    std::string warnings; // -e
    std::string output;   // -o
    bool zip = false;
};

// Tells the program by its name ("fennhw" ...). Returns false for any other name.
[[nodiscard]] bool toolByName(const std::string& name, Tool& tool);

// Checks argv[1..] for `tool` and fills `call`. Returns false with `reason` set when the
// vector has another shape.
[[nodiscard]] bool parseScannerCall(Tool tool, int argc, char** argv, ScannerCall& call,
                                    std::string& reason);

} // namespace fenn
