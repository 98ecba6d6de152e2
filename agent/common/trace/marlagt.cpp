// Default texts of the agent message catalogue "marlagt", set 2; the index is the message
// number. The texts are the product's own, byte for byte.
#include "agent/common/trace/marlagt.h"

// Supplies the built-in English text for each message number, so a lookup that finds no catalogue
// text still has something to print. Position is the contract: an entry inserted or dropped in the
// middle shifts each later message, which is why entries such as 11 and 38 hold a placeholder. The
// printed code is no guide to the index: entry 21 carries PLUMO028E and entry 22 PLUMO017E.
// Arguments must match the directives in number and type, as in entry 2, an integer and then a
// string. Some texts end in a newline and others, such as 33, do not, so the printing side has to
// allow for both.
const char* const marlagt[MARLAGT_COUNT] = {
    /* 0 */ "marlagt",
    /* 1 */ "PLUMO001I Agent started successfully.\n",
    /* 2 */ "PLUMO002E - Error %1$d occurred while attempting to start %2$s.\n",
    /* 3 */ "PLUMO003I Agent has been stopped successfully.\n",
    /* 4 */ "PLUMO004E - The agent cannot be stopped.\n",
    /* 5 */ "PLUMO005W - The agent is already installed.\n",
    /* 6 */ "PLUMO006W - %1$s is already running.\n",
    /* 7 */ "PLUMO007W - %1$s is not running and cannot be stopped.\n",
    /* 8 */ "PLUMO008W - The agent is not installed and cannot be removed\n",
    /* 9 */ "\n%1$s version %2$s - Build %3$s\n\n",
    /* 10 */
    "Usage: \"%1$s [option]\" where the option may be:\n"
    "\t-v : Print agent version\n"
    "\t-p : Perform agent plugin to the server\n"
    "\t-s : Perform inventory scan\n"
    "\t-i : Install agent service\n"
    "\t-r : Remove agent service\n"
    "\t-set <property_name> <property_value> : Set or modify properties in agent configuration "
    "file\n"
    "\t-reload : Reload agent configuration file\n"
    "\t-impcert <filename.kdb> <cms_password>: Import agent certificate to the keystore\n"
    "\t-sslreload : Reload security configuration\n"
    "\t-capture : Assemble the trace and message logs in the Halvard Common Directory\n"
    "\t-clone : Prepare the agent to be cloned together with the operating system image for "
    "serial deployment\n"
    "\t-cmds : Display the most important information about the schedule of the commands\n",
    /* 11 */ "unused000",
    /* 12 */ "\t-g : Start agent service\n\t-e : Stop agent service\n",
    /* 13 */
    "The agent service can also be started with \"/etc/init.d/marl start\" and stopped with "
    "\"/etc/init.d/marl stop\".\n",
    /* 14 */ "PLUMO010I The command has successfully executed.\n",
    /* 15 */ "PLUMO011E - The command cannot be executed.\n",
    /* 16 */
    "PLUMO012W - The command cannot be run because the agent is not running or is just "
    "starting.\n",
    /* 17 */
    "PLUMO013W - The command cannot be run because the agent is still processing another "
    "command.\n",
    /* 18 */ "PLUMO014E - The command cannot be run.\n",
    /* 19 */ "PLUMO015E - The command cannot be run.\n",
    /* 20 */ "PLUMO016E - An error occurred starting the agent.\n",
    /* 21 */ "PLUMO028E An error occurred deleting the agent service.\n",
    /* 22 */ "PLUMO017E An error occurred creating the agent service.\n",
    /* 23 */ "PLUMO019E The command is not supported on this platform.\n",
    /* 24 */ "PLUMO020E An error occurred scheduling the command.\n",
    /* 25 */ "PLUMO021I The command has been successfully scheduled.\n",
    /* 26 */ "PLUMO022I The agent stopped successfully.\n",
    /* 27 */ "PLUMO023E An error occurred loading the agent configuration file: kestrun.ini.\n",
    /* 28 */
    "PLUMO024E An error occurred loading the logger configuration file: marllog.properties.\n",
    /* 29 */
    "PLUMO026W The configuration file reloaded but some parameters are not valid and have been "
    "replaced by default values.\n",
    /* 30 */ "PLUMO027W The configuration file is corrupt.\n",
    /* 31 */
    "PLUMO029W The agent has been successfully installed but cannot start. Prerequisites that "
    "are needed for the Vaskit software that manages secure data communications (SSL) are "
    "missing.\n",
    /* 32 */
    "PLUMO030E An error occurred during the initialization of the FENN component. The agent "
    "did not start.\n",
    /* 33 */
    "PLUMO031I The first failure data capture (FFDC) has been requested and completed "
    "successfully. Output data is located in '%s' directory.",
    /* 34 */
    "PLUMO032E The import failed because the certificate agent ID is different from the agent "
    "ID in the agent configuration.\n",
    /* 35 */ "PLUMO033E The certificate has been imported but the SSL configuration cannot reload.",
    /* 36 */
    "PLUMO034E The import failed bacause the certificate organization name is different from "
    "the organization name in the agent configuration.\n",
    /* 37 */ "PLUMO035E The import failed.\n",
    /* 38 */ "unused001",
    /* 39 */ "PLUMO036E The private certificate import failed.\n",
    /* 40 */
    "PLUMO037E The import failed because the system time is out of the validity range of the "
    "certificate.\n",
    /* 41 */ "PLUMO038E The import failed.\n",
    /* 42 */ "PLUMO039E The import failed because the extraction of the certificate failed.\n",
    /* 43 */ "PLUMO040E The import was successful, but the input file cannot be removed.\n",
    /* 44 */
    "PLUMO041W The certificate import failed because an equal or more recent certificate "
    "already exists.",
    /* 45 */
    "PLUMO042E The agent could not connect to the server because the date and time settings "
    "are not aligned.",
    /* 46 */ "PLUMO043E The agent could not connect to the server because of internal problems.",
    /* 47 */
    "PLUMO044E The import command failed because the specified input file cannot be found.",
    /* 48 */ "PLUMO045E The import command has failed.",
    /* 49 */ "PLUMO046E The export command has failed.",
    /* 50 */ "PLUMO047E The export command failed.",
    /* 51 */ "PLUMO032I The catalog file has been successfully imported.",
    /* 52 */ "PLUMO033I The catalog file has been successfully exported.",
    /* 53 */
    "PLUMO048E The catalog file has not been imported because the specified file is not "
    "valid.",
    /* 54 */ "PLUMO049E The software inventory scan did not complete.",
    /* 55 */ "PLUMO050E The hardware scan did not complete.",
    /* 56 */ "PLUMO051E The scan failed while performing the agent plugin.",
    /* 57 */ "PLUMO052E The scan failed while performing the agent data upload.",
    /* 58 */
    "PLUMO053E The command cannot run because the agent is busy performing another activity.",
    /* 59 */
    "PLUMO054E The parameter you are attempting to change does not exist in the agent "
    "configuration file.",
    /* 60 */ "PLUMO055E The parameter you are attempting to change is not reloadable.",
    /* 61 */ "PLUMO056E The value that you specified for the parameter is not valid.",
    /* 62 */
    "PLUMO057E The certificate was not imported because at least one certificate in the chain "
    "that guarantees its authenticity has expired.\n",
    /* 63 */
    "PLUMO058E The agent could not be started because of a problem with Windows Management "
    "Instrumentation (WMI).\n",
    /* 64 */
    "PLUMO059W The agent configuration has been successfully changed but the agent could not "
    "plug into the server.",
    /* 65 */ "PLUMO060I You can now remove the agent installation directory and its contents.\n",
    /* 66 */ "PLUMO061W This option is not valid when plain communication is used.\n",
    /* 67 */ "PLUMO062E Agent could not be started because of not consistent capacity values.\n",
    /* 68 */
    "PLUMO063E Command could not be executed because migration is in progress. Please retry "
    "after migration is finished.\n",
    /* 69 */ "PLUMO064E Incorrect value for key: %1$s - %2$s\n",
    /* 70 */ "PLUMO065E Not matching double quotes were found for key. %1$s. This is an error.\n",
    /* 71 */ "PLUMO066I The agent installation completed successfully.\n",
    /* 72 */ "PLUMO067E The agent installation failed.\n",
    /* 73 */ "PLUMO068E The agent installation directory cannot be created.\n",
    /* 74 */
    "PLUMO069E The agent configuration file, kestrun.ini, could not be written to the "
    "temporary installation directory.",
    /* 75 */
    "PLUMO070E Copying of the agent file from the temporary installation directory to the "
    "destination directory has failed.",
    /* 76 */ "PLUMO071E The response file cannot be read.",
    /* 77 */
    "PLUMO072E The agent failed to start for one of the following reasons:\n"
    "-An invalid character was specified for the organization or scan group name.\n"
    "-Inconsistent hardware capacity values were discovered or specified during startup.\n"
    "-The agent binary is not present on disk or can not be launched.\n"
    "For additional reasons for start failures see Agent operation.",
    /* 78 */ "PLUMO073E The agent could not be stopped before the upgrade.",
    /* 79 */
    "PLUMO074E Agent installation failed because you do not have sufficient privileges to "
    "install the agent.",
    /* 80 */ "PLUMO075E The configuration of the previous agent release cannot be migrated.",
    /* 81 */
    "PLUMO076E Writing the agent signature file to the agent installation folder has failed. "
    "Check the agent installation folder and ensure that:\n"
    "-You have write access to the folder.\n"
    "-Files are unlocked.\n"
    "-There is sufficient space on the disk.",
    /* 82 */
    "PLUMO077E The subcapacity configuration file marlsubcapacity.cfg could not be written.",
    /* 83 */ "PLUMO078E The agent boot service could not be registered.",
    /* 84 */ "PLUMO079E The logging configuration file could not be installed.",
    /* 85 */ "PLUMO080E The agent certificates could not be moved to the key database directory.",
    /* 86 */ "PLUMO081E The agent data directory cannot be created.",
    /* 87 */ "PLUMO082E The agent temporary directory cannot be created.",
    /* 88 */ "PLUMO083E The files of the previous agent release could not be removed.",
    /* 89 */ "PLUMO084E The agent could not be registered on the server.",
    /* 90 */ "PLUMO085E An error occurred while parsing agent installation parameters.",
    /* 91 */ "PLUMO086E The installation directory is not valid.",
    /* 92 */ "PLUMO087E The response file holds a parameter that is not valid.",
    /* 93 */ "PLUMO088E A mandatory installation parameter is missing.",
    /* 94 */ "PLUMO089E The server name is not valid.",
    /* 95 */ "PLUMO090E The server port is not valid.",
    /* 96 */ "PLUMO091E The security level is not valid.",
    /* 97 */ "PLUMO092E The proxy settings are not valid.",
    /* 98 */ "PLUMO093E The organization name is not valid.",
    /* 99 */ "PLUMO094E The scan group name is not valid.",
    /* 100 */ "PLUMO095E There is not enough free disk space to install the agent.",
    /* 101 */ "PLUMO096E The common log directory cannot be created.",
    /* 102 */ "PLUMO097E The agent installation files are incomplete.",
    /* 103 */ "PLUMO098E The installed agent release cannot be determined.",
    /* 104 */ "PLUMO099E The installation package of the inventory scanner failed.",
    /* 105 */ "PLUMO100E The agent configuration file cannot be read.",
    /* 106 */ "PLUMO101E The security toolkit files could not be installed.",
    /* 107 */ "PLUMO102E The agent could not be started after the installation.",
    /* 108 */
    "PLUMO103I The hardware scan was executed successfully but results were not uploaded "
    "because inventory scan was running.",
    /* 109 */ "PLUMO104W The agent was installed but some optional steps did not complete.",
    /* 110 */ "PLUMO105E The agent uninstallation failed.",
    /* 111 */ "Usage: \"%1$s [install_path] [response_file]\"",
    /* 112 */
    "Next execution time      \t%1$s\nLast successful execution\t%2$s\nLast failed execution  "
    "  \t%3$s",
    /* 113 */ "Period (seconds)         \t%1$d\n",
    /* 114 */ "Period (days)            \t%1$d\n",
    /* 115 */ "Period (weeks)           \t%1$d\n",
    /* 116 */ "Period (months)          \t%1$d\n",
    /* 117 */ "PLUMO111I The installed agent is in the most current version.",
    /* 118 */ "PLUMO112I The agent update will start in a few seconds.",
    /* 119 */ "PLUMO113E The agent was not recognized on the server.",
    /* 120 */ "Check Connection Status",
    /* 121 */ "Plug In",
    /* 122 */ "Certificate Polling",
    /* 123 */ "Download Parameters",
    /* 124 */ "Software Inventory Scan",
    /* 125 */ "Hardware Scan",
    /* 126 */ "Hardware Inventory Scan",
    /* 127 */ "Upload Data",
    /* 128 */ "Reset Cache",
    /* 129 */ "Use Snapshot",
    /* 130 */ "Use Report",
    /* 131 */ "Self Update",
    /* 132 */ "unused002",
    /* 133 */ "unused003",
    /* 134 */
    "Copyright the kestrun developers. All rights reserved. This program is provided without "
    "warranty of any kind.\n",
};
