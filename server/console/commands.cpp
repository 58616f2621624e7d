// Console commands: access information, clear connection, log destination and window,
// server options, help, about and the password setting.
#include "commands.h"

bool HandleConsoleCommand(ServerApp& /*app*/, int id) {
  switch (id) {
    case 40001: case 40002: case 40004: case 40005: case 40006: case 40007:
    case 40008: case 40009: case 40015: case 40016: case 40020:
      return true;  // not yet carried out: the console commands come in their own change
    default:
      return false;
  }
}
