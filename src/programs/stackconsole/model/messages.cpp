#include "programs/stackconsole/model/messages.h"

#include <libintl.h>

#include <algorithm>
#include <array>

#include "base/root.h"

namespace kesta::console {
namespace {

constexpr const char* domain = "ZEPH_PVRT_STACKCONSOLE";
constexpr const char* locale_directory = "/usr/share/locale";

struct CatalogueText {
    std::string_view key;
    const char* text;
};

// clang-format off
constexpr std::array catalogue{
    CatalogueText{"b_yes", "Yes"},
    CatalogueText{"b_no", "No"},
    CatalogueText{"b_save", "Save"},
    CatalogueText{"b_cancel", "Cancel"},
    CatalogueText{"b_ok", "Ok"},
    CatalogueText{"b_apply", "Apply Changes"},
    CatalogueText{"b_discard", "Discard Changes"},
    CatalogueText{"b_override", "Override Changes"},
    CatalogueText{"b_norestart", "Cancel, do NOT Restart"},
    CatalogueText{"b_restart", "Discard edits, then Restart"},
    CatalogueText{"b_noquit", "Cancel, do NOT Quit"},
    CatalogueText{"b_quit", "Discard edits, then Quit"},
    CatalogueText{"b_nosave", "Cancel, do NOT Save"},
    CatalogueText{"b_cosave", "Go ahead, Save"},
    CatalogueText{"b_help", "Help"},
    CatalogueText{"b_exit", "Exit"},
    CatalogueText{"gen_restart", "You have not Saved/Applied all your changes.\nYou may discard edits now and Restart\nor cancel the request to Restart."},
    CatalogueText{"gen_quit", "You have not Saved/Applied all your changes.\nYou may discard edits now and quit\nor cancel the request to Quit."},
    CatalogueText{"gen_save", "You have not applied all your changes.\nYou may go ahead and save the last applied\nconfiguration or cancel the request to Save."},
    CatalogueText{"gen_changed", "Changes to this category have not been applied."},
    CatalogueText{"gen_root", "You must be root to run stackconsole."},
    CatalogueText{"gen_uniq", "Check if there is another copy of stackconsole running.\nIf there isn't, delete file %s and try again."},
    CatalogueText{"gen_stop", "> Stop the OSI Stack Services Provider."},
    CatalogueText{"gen_run", "> Restart the OSI Stack Services Provider."},
    CatalogueText{"gen_stopko", "*** ERROR:  Stop of the OSI daemon failed !."},
    CatalogueText{"gen_ok", "*** OSI daemon is up and running now."},
    CatalogueText{"gen_startko", "*** ERROR:  Restart of the OSI daemon failed !"},
    CatalogueText{"gen_kesta", "OSI Driver communication failure.\nInternal Error Code [%d#%d]."},
    CatalogueText{"gen_daemon", "OSI Driver communication failure.\nCheck that the OSI driver is loaded or\nthe OSI daemon is not running.\nRestart the daemon before running stackconsole."},
    CatalogueText{"gen_design", "stackconsole internal design error.\n"},
    CatalogueText{"gen_unix", "Fatal Error due to UNIX System Error.\nReason is: %s."},
    CatalogueText{"gen_open", "Can't open <%s> file .\nReason is: %s."},
    CatalogueText{"gen_unknown", "stackconsole: Unknown error code."},
    CatalogueText{"gen_exmess", "Get extra messages in response to a command\n"},
    CatalogueText{"gen_continue", "continue"},
    CatalogueText{"gen_hexerr", "Hex strings must have an even number of digits."},
    CatalogueText{"apply_fail", "Apply unsuccessful!"},
    CatalogueText{"apply_succeed", "Apply successful"},
    CatalogueText{"apply_cancel", "Apply canceled"},
    CatalogueText{"gen_modified", "Modified"},
    CatalogueText{"parse_conf", "The deamon configuration file <%s> is corrupted.\nYou should exit and restore a backup file.\nThen, restart the OSI daemon."},
    CatalogueText{"parse_backup", "The stackconsole backup file has been corrupted.\nYou should exit and restart the OSI daemon."},
    CatalogueText{"dev_save", "The changes will NOT take effect\nuntil the configuration is saved and\nthe stack is restarted."},
    CatalogueText{"dev_delete_llc", "WARNING: All subnet information associated\nwith this device will be lost.\n\nThe changes will NOT take effect\nuntil the configuration is saved and\nthe stack is restarted."},
    CatalogueText{"dev_modified", "Current device configuration has been changed."},
    CatalogueText{"dev_ctxwarn", "Warning: Not enough contexts in low entity\nAdding contexts in low entity."},
    CatalogueText{"dev_err_linkid", "The Link ID should be in the range [0-255]."},
    CatalogueText{"dev_err_x25cnx", "The Connexion Pool should be in the range [0-MAX_X25_CNX]."},
    CatalogueText{"dev_err_snpa", "The SNPA should be a hexadecimal string."},
    CatalogueText{"dev_err_tcpcnx", "The Connexion Pool should be in the range [0-MAX_TCP_CNX]."},
    CatalogueText{"dev_err_llc", "The LLC device doesn't exist under /dev directory.\n"},
    CatalogueText{"dev_bad_name", "DLPI interface name already exists or is invalid.\n"},
    CatalogueText{"dev_bad_mac", "Invalid device name.\n"},
    CatalogueText{"dev_empty_name", "You must give the DLPI interface a name.\n"},
    CatalogueText{"dev_bad_lsap", "Invalid LSAP value.\n"},
    CatalogueText{"dev_nonpi", "Warning: No NPI driver is installed.\nBooting the OSI deamon will fail."},
    CatalogueText{"dev_nolinkid", "Warning: No NPI driver is installed or\nthe Link ID is not valid.\nBooting the OSI daemon may fail."},
    CatalogueText{"dev_nocv", "Warning: The number of required connections\nis greater than the number of two-way channels\nconfigured for the X.25 driver."},
    CatalogueText{"dev_busy", "Error: Unable to unload the OSI driver.\nThere are user processes which opened this driver.\nYou must kill the processes and try to Restart again."},
    CatalogueText{"dev_stop_failed", "Error: Unable to unload the OSI driver (stackmux)."},
    CatalogueText{"dev_start_failed", "Error: Unable to start the OSI daemon (stackplumbd)."},
    CatalogueText{"ctx_modified", "Current contexts configuration has been changed\nIt will NOT take effect until the stack is restarted."},
    CatalogueText{"ctx_err_ctx", "The contexts value should be in the range [0-1024]."},
    CatalogueText{"ctx_err_chn", "The channels value should be in the range [0-1024]."},
    CatalogueText{"full_already_exit", "You already have a Full Protocol subnet for this device"},
    CatalogueText{"null_already_exit", "You already have a Null Protocol subnet for this device"},
    CatalogueText{"esis_apply_message", "This modification will not take effect\nuntil the configuration is saved\nand the stack is restarted"},
    CatalogueText{"subn_apply_message", "This modification will not take effect\nuntil the configuration is saved\nbut the stack does not need to be restarted"},
    CatalogueText{"discard_add_mode", "Do you want to discard the modification"},
    CatalogueText{"no_more_subnet_id", "No more subnet entries available"},
    CatalogueText{"esis_want_to_save", "Do you want to save the new configuration of this subnet"},
    CatalogueText{"esis_want_to_delete", "WARNING: All routes associated with this subnet\nwill be lost.\n\nDo you want to save this new configuration ?"},
    CatalogueText{"route_addr_mode", "You cannot have Link Type 1980\ntogether with CONS-84/88 addressing."},
    CatalogueText{"route_app_ety", "To enter a new route select \"Add\" first."},
    CatalogueText{"route_dyn_mod", "You cannot modify a dynamic route."},
    CatalogueText{"route_ent_msg", "<Enter new route and press \"Apply\">"},
    CatalogueText{"route_nptl_req", "NSAP/NET: An NSAP/NET is required."},
    CatalogueText{"route_nptl_ioct", "NSAP/NET: Must be an integral number of octets."},
    CatalogueText{"route_sptl_req", "SNPA/NET: An SNPA/NET is required."},
    CatalogueText{"route_sptl_ioct", "SNPA/NET: Must be an integral number of octets."},
    CatalogueText{"route_prex_req", "NSAP Prefix: An NSAP Prefix is required."},
    CatalogueText{"route_snpa_req", "SNPA: An SNPA is required."},
    CatalogueText{"route_snpa_ioct", "SNPA: Must be an integral number of octets."},
    CatalogueText{"route_titl_req", "NET: An NET is required."},
    CatalogueText{"route_titl_ioct", "NET: Must be an integral number of octets."},
    CatalogueText{"route_cons_dir", "You can only have Direct routes for CONS."},
    CatalogueText{"route_cons_rel", "You cannot have Relayed routes for CONS."},
    CatalogueText{"route_cug_type", "The basic CUG value should be in range [0-99]."},
    CatalogueText{"sap_notapplied", "SAP modifications have not been applied"},
    CatalogueText{"sel_notapplied", "Modifications to application selectors have not been applied"},
    CatalogueText{"sap_selmodified", "This SAP has been modified in the Application Selector window.\nDo you want to apply the changes and override the other window,\nor cancel the operation?"},
    CatalogueText{"sel_sapmodified", "The SAP associated with this application selector is modified\nin the \"SAP Configuration\" window.\nDo you want to apply the changes and override the other window,\nor cancel the operation?"},
    CatalogueText{"sel_sapoverwrite", "The displayed SAP in the SAP Configuration window has been modified.\nDo you want to discard the changes in that window, or cancel?\n"},
    CatalogueText{"sap_hexsufftoobig", "The value \"%s\" is %d hex digits,\n %d over the maximum of %d."},
    CatalogueText{"sap_charsufftoobig", "The value \"%s\" is %d bytes,\n %d over the maximum of %d."},
    CatalogueText{"sap_texthexerr1", "Input must be %d or less hex digits!"},
    CatalogueText{"sap_texthexerr2", "Input must be in hexadecimal!"},
    CatalogueText{"sap_textcharerr1", "Input must be %d or less characters!"},
    CatalogueText{"sap_textcharerr2", "Printable characters only!"},
    CatalogueText{"sap_textcharerr3", "White-space characters not allowed!"},
};
// clang-format on

}  // namespace

void bind_message_catalogue() {
    bindtextdomain(domain, rooted(locale_directory).c_str());
}

std::string message(std::string_view key) {
    auto found = std::ranges::find(catalogue, key, &CatalogueText::key);
    if (found == catalogue.end()) return std::string{key};
    return dgettext(domain, found->text);
}

}  // namespace kesta::console
