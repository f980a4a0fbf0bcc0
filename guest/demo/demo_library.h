/* Where the bundled demo calls the disc and memory-card library: fixed guest
   addresses with no code of the program behind them. The runtime's rule for
   the demo (stubs/sdk/game_overrides.cpp) binds its handlers there, each
   with the library call's arguments and result:
     cd_read(lbn, sectors, buffer, mode)           1 when read
     mc_open(port, slot, name, flags)              then mc_sync: a descriptor
     mc_close(fd), mc_read(fd, buffer, size),
     mc_write(fd, buffer, size), mc_mkdir(port, slot, name)
     mc_sync(mode, &command, &result)              the last call's outcome */
#ifndef VANTORRA_DEMO_LIBRARY_H
#define VANTORRA_DEMO_LIBRARY_H

#define DEMO_LIBRARY_BASE 0x00F00000u
#define DEMO_LIB_CD_READ (DEMO_LIBRARY_BASE + 0x00u)
#define DEMO_LIB_MC_OPEN (DEMO_LIBRARY_BASE + 0x10u)
#define DEMO_LIB_MC_CLOSE (DEMO_LIBRARY_BASE + 0x20u)
#define DEMO_LIB_MC_READ (DEMO_LIBRARY_BASE + 0x30u)
#define DEMO_LIB_MC_WRITE (DEMO_LIBRARY_BASE + 0x40u)
#define DEMO_LIB_MC_MKDIR (DEMO_LIBRARY_BASE + 0x50u)
#define DEMO_LIB_MC_SYNC (DEMO_LIBRARY_BASE + 0x60u)

#endif
