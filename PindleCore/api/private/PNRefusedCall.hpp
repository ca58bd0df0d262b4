// PNRefusedCall: the PNCancellable of a call the requester refused before anything was sent:
// cancelling it does nothing.
//
// Thread-safety: cancelIt() may be called from any thread.
#pragma once

#include "PindleCore/model/PNCancellable.hpp"

namespace pindle {

class PNRefusedCall : public PNCancellable {
  public:
    void cancelIt() override {}
};

}  // namespace pindle
