/* Compiled as C: the interface must stay usable from C. */
#include "dvtypes.h"

int dvtypes_c_header_check(void);

int dvtypes_c_header_check(void)
{
    DvString s = {0};
    DvMatrix m = {0};
    DvVector3 v = {0};
    DvVersion version = {2026, 4, 0, 0, 0, ""};
    DvFile f = {0};
    int r = DvString_assignCharArray(&s, "c");
    r |= DvMatrix_assign(&m, 2, 2, 0, 0, 0);
    r |= DvVersion_toString(&version, &s);
    r |= DvFile_isOpen(&f) == 0;
    DvMatrix_destruct(&m);
    DvArray_destruct(&s);
    (void)v;
    return r;
}
