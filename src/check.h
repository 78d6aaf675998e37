// check
#pragma once
