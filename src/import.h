// import
#pragma once
