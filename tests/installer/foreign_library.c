/* A DLL named orvanetcpip.dll that this product's installer must not replace: built twice with
   another vendor's version resource and with a newer version of this product's. */
int foreign_library_marker(void) { return 1; }
