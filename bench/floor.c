/* The start-up floor: a static program that prints one line and exits. No
   dynamic loader, no libraries, no C++ runtime: what any start costs here. */
#include <stdio.h>

int main(void) {
  puts("floor 1.0");
  return 0;
}
