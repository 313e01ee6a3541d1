/* cc verify.c $(pkg-config --cflags --libs signing) -o verify && ./verify PACKAGE KEY */
#include <signing.h>
#include <stdio.h>
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    signing_result* result = signing_verify(argv[1], argv[2], "modern");
    printf("%s: %s, %s\n", argv[1], signing_result_status_name(result), signing_result_reason(result));
    int status = signing_result_status(result);
    signing_result_free(result);
    return status == RPM_STATUS_SIGNED ? 0 : 1;
}
