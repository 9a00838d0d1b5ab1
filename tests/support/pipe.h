#pragma once
// A pipe between a test and a child it forks (tests/support/child.h): the
// order or the "ready" byte one side waits for. Both ends close with the
// object; each side closes the end it does not use, so that a reader sees
// the end of the data once the writer is done. Throws std::runtime_error
// when no pipe can be made.
#include <unistd.h>

#include <stdexcept>

#include "base/uniquefd.h"

namespace kelvo::test {

class Pipe {
  public:
    Pipe() {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("cannot make a pipe");
        m_readEnd.reset(ends[0]);
        m_writeEnd.reset(ends[1]);
    }

    int readEnd() const { return m_readEnd.get(); }
    int writeEnd() const { return m_writeEnd.get(); }
    void closeReadEnd() { m_readEnd.reset(); }
    void closeWriteEnd() { m_writeEnd.reset(); }

  private:
    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
};

}  // namespace kelvo::test
