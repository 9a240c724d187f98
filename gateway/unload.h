// Making the plug-in safe to unload. A host unloads it on "clear mex" (MATLAB), "clear
// functions" (Octave) and at exit; the idle OpenMP worker threads that training and
// prediction leave behind must not run on into unmapped code.
#pragma once

namespace tarvic {

// Registers endWorkerThreads with the host (mexAtExit), once; the host calls it before it
// unloads the plug-in.
void registerUnloadHandler();

// Ends the prediction's worker threads (runPieces), and the calling thread's OpenMP
// worker threads. On Windows, where the OpenMP runtime is
// linked into the plug-in, it also waits until they have left its code; a thread that
// does not end in time, or a runtime that cannot end its threads (MSVC's), pins the
// plug-in instead, so that the host's unload keeps it mapped.
void endWorkerThreads();

}  // namespace tarvic
