#include "device/camera.h"
#include "device/column_def.h"
#include "device/imirvo.h"
#include "device/isapi.h"
