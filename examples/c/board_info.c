/* board_info: the library's version, then per board found its port, link
 * state, firmware version and hardware type. Built against an installed
 * library with pkg-config (Makefile) or with CMake (CMakeLists.txt). */
#include <VarloH6W2DllWinXP.h>
#include <stdio.h>

/* Prints a UTF-16 text of the library (ASCII in practice). */
static void printText(const VarloWideChar* text) {
  for (; text && *text; ++text) putchar(*text < 0x80 ? (int)*text : '?');
}

int main(void) {
  VarloWideChar name[512];
  int ms = 0, ls = 0;
  getDllVersion(name, &ms, &ls);
  printf("library ");
  printText(name);
  printf(" %d.%d.%d.%d\n", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);

  int count = lookingViewableVarlos();
  printf("%d board%s\n", count, count == 1 ? "" : "s");
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    int port = 0;
    const VarloWideChar* location = getActivePortNname(i, &port);
    printf("board %d: port %d, location ", i, port);
    printText(location);
    int opened = bInitUsbDevice(i, NULL);
    if (opened < 0) {
      printf(", cannot be opened (result %d)\n", opened);
      ++failures;
      continue;
    }
    uint16_t version[8];
    if (getVarloSWVersion(i, version) == 1) {
      printf(", firmware");
      for (int w = 0; w < 8; ++w) printf(" %04x", version[w]);
    }
    printf(", hardware type %d\n", getHardwareType(i));
    CloseUsbDevice(i);
  }
  freeVarlosInfoListQueue();
  return failures == 0 ? 0 : 1;
}
