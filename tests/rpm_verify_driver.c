/* A plain C program that loads the plug-in with lazy binding and calls only rpm_verify. It
 * defines none of the installer's operations, so it shows that the plug-in needs them only when
 * they are called. Usage: rpm_verify_driver PLUGIN PACKAGE KEY EXPECTED_STATUS; exit status 0 when
 * rpm_verify answers that status. */

#include "rpmutil.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: rpm_verify_driver PLUGIN PACKAGE KEY EXPECTED_STATUS\n");
        return 100;
    }
    void* plugin = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (plugin == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 101;
    }
    RPM_RESULT (*verify)(const char*, const char*);
    *(void**)(&verify) = dlsym(plugin, "rpm_verify");
    if (verify == NULL) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 102;
    }
    RPM_RESULT result = verify(argv[2], argv[3]);
    printf("%d %s\n", (int)result.status, result.message != NULL ? result.message : "(null)");
    free(result.message);
    return (int)result.status == atoi(argv[4]) ? 0 : 1;
}
