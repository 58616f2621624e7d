/* Programs for the test of the import check: each imports one thing Windows XP SP3 lacks,
   chosen by the macro it is built with, or nothing newer (PLANT_NONE). */
#include <windows.h>

#ifdef PLANT_BCRYPT
#include <bcrypt.h>
#endif

int main(void) {
#if defined(PLANT_TICKCOUNT64)
  return (int)(GetTickCount64() & 1);
#elif defined(PLANT_BCRYPT)
  UCHAR b = 0;
  return (int)BCryptGenRandom(NULL, &b, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
#else
  return (int)(GetTickCount() & 1);
#endif
}
