/*
 * Base for command sets that write straight to the channel: the operations stubbed here send
 * nothing and answer 0, and derived sets get an open check that accepts null and a pause that
 * blocks the calling thread.
 */
#include "gnss/direct_cmder.h"

#include <thread>

#include "iobase/base_io.h"

CDirectCmder::CDirectCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender) : CGnssCmder(sender, nullptr) {}

int CDirectCmder::SetOutput(CBaseIo*, int, int, int, int, bool) { return 0; }
int CDirectCmder::SendCommand(CBaseIo*, int, int, int, const char*, ...) { return 0; }
int CDirectCmder::SetStaticRecd(CBaseIo*, double, int) { return 0; }
int CDirectCmder::Unlogall(CBaseIo*, int) { return 0; }

bool CDirectCmder::IsOpen(CBaseIo* io) { return io != nullptr && io->IsOpen(); }

void CDirectCmder::Pause(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }
