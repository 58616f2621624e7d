/* Programs for the test of the import check: each imports one thing Windows XP SP3 lacks,
   chosen by the macro it is built with, or nothing newer (PLANT_NONE). */
#include <windows.h>

#ifdef PLANT_BCRYPT
#include <bcrypt.h>
#endif
#include <string.h>

int main(void) {
#if defined(PLANT_TICKCOUNT64)
  return (int)(GetTickCount64() & 1);
#elif defined(PLANT_BCRYPT)
  UCHAR b = 0;
  return (int)BCryptGenRandom(NULL, &b, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
#elif defined(PLANT_STRCPY_S)
  /* A C runtime function of Vista's msvcrt.dll, which XP's lacks. */
  char b[8];
  return (int)strcpy_s(b, sizeof b, GetTickCount() & 1 ? "a" : "b");
#else
  return (int)(GetTickCount() & 1);
#endif
}
