// deltree /Y "DIRECTORY/." : removes everything inside DIRECTORY and keeps it.

#include "tools/deltree.h"

int main(int argc, char** argv) {
  tools::TreeWatch unwatched;
  return tools::RunDeltree(argc, argv, unwatched);
}
