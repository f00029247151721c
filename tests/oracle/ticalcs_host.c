/*
 * Debian's libticalcs2 as a reference link host, for the tests only: it
 * does one job over a gray cable on a serial port or over a SilverLink,
 * so that its bytes on the wire can be compared with korbolink's against
 * the same scripted calculator.
 *
 *   ticalcs_host send FILE 85|86 gray DEVICE|silverlink   (a single or group file)
 *   ticalcs_host receive 85|86 gray DEVICE|silverlink     (every variable sent)
 *   ticalcs_host request NAME gray DEVICE|silverlink      (a TI-86)
 *   ticalcs_host screen 85|86 gray DEVICE|silverlink
 *   ticalcs_host list 86 gray DEVICE|silverlink
 *   ticalcs_host backup 85|86 gray DEVICE|silverlink     (what the calculator sends)
 *   ticalcs_host restore FILE 85|86 gray DEVICE|silverlink
 *
 * Its status is libticalcs2's error code (0 for none), which the tests
 * do not judge: for the TI-85 it reports success after a refusal.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ticables.h>
#include <ticalcs.h>
#include <tifiles.h>

static CableHandle* open_cable(int argc, char** argv, int at) {
    int gray = at < argc && strcmp(argv[at], "gray") == 0;
    CableHandle* cable = ticables_handle_new(gray ? CABLE_GRY : CABLE_SLV, PORT_1);
    if (cable == NULL)
        return NULL;
    ticables_options_set_timeout(cable, 20);
    if (gray && (at + 1 >= argc || ticables_cable_set_device(cable, argv[at + 1]) != 0))
        return NULL;
    return cable;
}

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    ticables_library_init();
    tifiles_library_init();
    ticalcs_library_init();
    int request = strcmp(argv[1], "request") == 0;
    int send = strcmp(argv[1], "send") == 0;
    int screen = strcmp(argv[1], "screen") == 0;
    int list = strcmp(argv[1], "list") == 0;
    int backup = strcmp(argv[1], "backup") == 0;
    int restore = strcmp(argv[1], "restore") == 0;
    int with_file = send || restore;
    const char* model_text = request ? "86" : argv[with_file ? 3 : 2];
    CalcModel model = strcmp(model_text, "86") == 0 ? CALC_TI86 : CALC_TI85;
    CableHandle* cable = open_cable(argc, argv, with_file ? 4 : 3);
    CalcHandle* calc = ticalcs_handle_new(model);
    if (cable == NULL || calc == NULL || ticalcs_cable_attach(calc, cable) != 0)
        return 3;
    int error;
    if (send) {
        error = ticalcs_calc_send_var2(calc, MODE_SEND_ONE_VAR, argv[2]);
    } else if (restore) {
        error = ticalcs_calc_send_backup2(calc, argv[2]);
    } else if (backup) {
        BackupContent* content = tifiles_content_create_backup(model);
        error = ticalcs_calc_recv_backup(calc, content);
        tifiles_content_delete_backup(content);
    } else if (screen) {
        CalcScreenCoord coord;
        uint8_t* bitmap = NULL;
        memset(&coord, 0, sizeof coord);
        coord.format = SCREEN_FULL;
        error = ticalcs_calc_recv_screen(calc, &coord, &bitmap);
        ticalcs_free_screen(bitmap);
    } else if (list) {
        GNode* vars = NULL;
        GNode* apps = NULL;
        error = ticalcs_calc_get_dirlist(calc, &vars, &apps);
        ticalcs_dirlist_destroy(&vars);
        ticalcs_dirlist_destroy(&apps);
    } else {
        FileContent* content = tifiles_content_create_regular(model);
        if (request) {
            VarRequest wanted;
            memset(&wanted, 0, sizeof wanted);
            snprintf(wanted.name, sizeof wanted.name, "%s", argv[2]);
            wanted.type = 0x0C;
            error = ticalcs_calc_recv_var(calc, MODE_NORMAL, content, &wanted);
        } else {
            VarEntry* entry = NULL;
            error = ticalcs_calc_recv_var_ns(calc, MODE_NORMAL, content, &entry);
        }
        tifiles_content_delete_regular(content);
    }
    ticalcs_cable_detach(calc);
    ticalcs_handle_del(calc);
    ticables_handle_del(cable);
    printf("libticalcs2 error %d\n", error);
    return error == 0 ? 0 : 1;
}
