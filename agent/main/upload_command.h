// The upload of staged scan results to the server: one service 25 request per staged scan
// file, oldest first, the files removed once the server has taken or refused them for good.
//
// Staged names are base name + agent time + "-" + extension (marl_hw_100-.gz) and, for the
// hardware scans, marl_subcapacity_ + agent time + "-.cfg"; the upload completes them with the
// server time (marl_hw_100-<server time>.gz) before it sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/main/command_queue.h"
#include "agent/net/comm_manager.h"

// Scan types in the order the Upload Data command sends them: full hardware, hardware, local
// software, remote software, use report.
constexpr int32_t UPLOAD_TYPE_COUNT = 5;
extern const int32_t uploadTypes[UPLOAD_TYPE_COUNT];

// Handler of the scheduled Upload Data command; both arguments are ignored. Uploads every type
// in uploadTypes order; the first call completes the names of every staged file. A failed full
// hardware upload is traced and the others go on; the first other failure ends the command.
// Returns CMD_RESULT_OK when every type was sent, CMD_RESULT_FAILED otherwise.
CommandResult brelAgentUploadDataCommand(CommandDescriptor* descriptor, void* data);

// Uploads the staged files of scan type `type` in `directory`, in byte order of their names,
// one request each; with `completeNames` 1, the names of every staged file (of any type) are
// first completed with the server time. Files go on COMM_OK, COMM_WRONG_FILE_CONTENT and
// COMM_FILE_NOT_ON_SERVER; any other result keeps them and ends the type at once.
// Returns COMM_OK when all were sent or there was nothing to send (also when the directory,
// base name or upload section name cannot be had), else the result of the failed exchange.
CommResult uploadData(int32_t type, const char* directory, int32_t completeNames);

// Byte-wise order of two file names (strcmp): the sort order of the upload.
int cmpListElemString(const void* a, const void* b);

// One file of an upload request: its path, the name it is sent under, its content type and
// the upload section name of its scan type.
struct UploadFile {
    std::string path;
    std::string fileName;
    std::string contentType;
    std::string partName;
};
// Sends one upload request (service 25, the files in this order) with `timeout` seconds.
// Returns the communication result.
CommResult sendUploadFiles(const std::vector<UploadFile>& files, int16_t timeout);
// Test seam: replaces the exchange of sendUploadFiles; null restores the communication
// manager.
typedef CommResult (*UploadExchange)(const std::vector<UploadFile>& files, int16_t timeout);
void setUploadExchange(UploadExchange exchange);
