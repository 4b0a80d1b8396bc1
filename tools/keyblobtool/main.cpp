/*
 * Runs the tool with the kernel's ION allocator and returns its status.
 */
#include "tools/keyblobtool/keyblobTool.h"

int main(int argc, char** argv) {
  Drel::KeyBlob::SystemIonMemory ion;
  return Drel::KeyBlob::RunKeyBlobTool(argc, argv, ion);
}
