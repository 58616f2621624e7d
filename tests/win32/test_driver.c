/* A device driver for the loader tests: answers with values derived from every argument,
 * so a test can see that each one arrived in its place. Exported through test_driver.def. */
#include "orvane_box_driver.h"

uint32_t __stdcall OrvaneBoxCall(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5,
                                 uint32_t port, uint32_t* value) {
  *value = *value * 2u + p1 + p2 * 10u + p3 * 100u + p4 * 1000u + port * 100000u;
  return p5;
}
