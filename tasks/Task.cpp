#include "Task.h"

namespace rqtasks {

bool Cancelled(const TCancelFlag* Cancel) { return Cancel && Cancel->load(); }

}  // namespace rqtasks
