#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

// The vocabulary of the digital alarm names: the kinds of alarm each flag
// register stands for and the literal pieces the names are built from. The
// names are the keys of the "ALARM" section of a signal file and are compared
// byte for byte, so every spelling here is binding, irregular ones included.
// alarm_table.cpp puts the pieces together and gives each name its register.
namespace vardex::alarm_kinds {

// Every cabinet point starts with this prefix (note the trailing space).
inline constexpr std::string_view kCabinetPrefix = "列头柜#空调 ";

// The two main circuits, first then second.
inline constexpr std::string_view kMainCircuits[] = {"第一主路", "第二主路"};

// One flag per kind and circuit, in register order.
inline constexpr std::string_view kMainCircuitKinds[] = {
    "U1上限",  //  0 voltage U1 over upper limit
    "U1下限",  //  1 voltage U1 under lower limit
    "U2上限",  //  2
    "U2下限",  //  3
    "U3上限",  //  4
    "U3下限",  //  5
    "I1上限",  //  6 current I1 over upper limit
    "I1下限",  //  7
    "I2上限",  //  8
    "I2下限",  //  9
    "I3上限",  // 10
    "I3下限",  // 11
    "F上限告警",  // 12 frequency over upper limit
    "F下限告警",  // 13 frequency under lower limit
    "A相缺相",  // 14 phase A missing
    "B相缺相",  // 15
    "C相缺相",  // 16
    "主开关跳闸",  // 17 main switch tripped
    "主开关SD",  // 18 main switch SD contact
    "防雷器开关",  // 19 surge protector switch
    "防雷状态",  // 20 surge protection state
    "备用开关跳闸",  // 21 spare switch tripped
    "备用开关SD",  // 22 spare switch SD contact
    "相序错误",  // 23 wrong phase sequence
    "主回路电压谐波越上上限",  // 24 voltage harmonics over upper-upper limit
    "主回路电压谐波越上限",  // 25 voltage harmonics over upper limit
    "预留",  // 26 reserved, checked like any other flag
    "主回路电流谐波越上上限",  // 27 current harmonics over upper-upper limit
    "主回路电流谐波越上限",  // 28 current harmonics over upper limit
    "主路漏电越上上限",  // 29 leakage current over upper-upper limit
    "主路漏电越上限",  // 30 leakage current over upper limit
};

// Branch breakers: two groups of 16, "<group>QF<breaker>".
inline constexpr std::string_view kBreaker = "QF";
inline constexpr std::string_view kSwitchOpened = "开关分闸告警";
// Breakers 1 to 10 of a group are watched per phase, 11 to 16 as a whole.
inline constexpr std::string_view kPhases[] = {"A", "B", "C"};
inline constexpr std::string_view kPhaseSeparator = "-";
inline constexpr std::string_view kCurrent = "_电流";
// Each watched current has two limits, upper-upper first.
inline constexpr std::string_view kCurrentLimits[] = {"越上上限", "越上限"};

// Air-conditioner points are "空调#<unit> 告警_<kind>".
inline constexpr std::string_view kUnitPrefix = "空调#";
inline constexpr std::string_view kUnitAlarm = " 告警_";

// Group A: area start + 9 onwards.
inline constexpr std::string_view kAirConditionerKindsA[] = {
    "高压告警",  //  0 high pressure alarm
    "高压锁定",  //  1 high pressure lock-out
    "低压告警",  //  2 low pressure alarm
    "低压锁定",  //  3 low pressure lock-out
    "排气高温",  //  4 discharge temperature high
    "排气锁定",  //  5 discharge lock-out
    "过热度低",  //  6 superheat low
    "过热低锁定",  //  7 low superheat lock-out
    "送风低温",  //  8 supply air temperature low
    "送风高温",  //  9 supply air temperature high
    "回风高温",  // 10 return air temperature high
    "回风高湿",  // 11 return air humidity high
    "回风低湿",  // 12 return air humidity low
    "低压传感故障",  // 13 low pressure sensor fault
    "高压传感故障",  // 14 high pressure sensor fault
    "回温故障",  // 15 return temperature sensor fault
};

// Group B: area start + 49 onwards.
inline constexpr std::string_view kAirConditionerKindsB[] = {
    "回湿故障",  //  0 return humidity sensor fault
    "送温1故障",  //  1 supply temperature sensor 1 fault
    "排温故障",  //  2 discharge temperature sensor fault
    "吸温故障",  //  3 suction temperature sensor fault
    "风机故障",  //  4 fan fault
    "送温3故障",  //  5 supply temperature sensor 3 fault
    "压驱通信故障",  //  6 compressor drive communication fault
    "地板溢水",  //  7 water on the floor
    "远程关机",  //  8 remote shut-down
    "压缩机驱动故障",  //  9 compressor drive fault
    "电源丢失",  // 10 power lost
    "过滤网堵",  // 11 filter clogged
    "远温故障",  // 12 remote temperature sensor fault
    "烟感告警",  // 13 smoke detector alarm
    "启动低压告警",  // 14 low pressure at start
    "ATS通信故障",  // 15 transfer switch communication fault
    "ATS-A路故障",  // 16 transfer switch feed A fault
    "ATS-B路故障",  // 17 transfer switch feed B fault
    "压驱故障锁定",  // 18 compressor drive fault lock-out
    "高压异常告警",  // 19 high pressure abnormal
    "DI采集模块1通信故障",  // 20 digital input module 1 communication fault
    "压缩机驱动通信故障锁定",  // 21 compressor drive communication fault lock-out
    "冷凝水高水位",  // 22 condensate water level high
    "排水故障",  // 23 drain fault
    "加湿大电流",  // 24 humidifier current high
    "加湿小电流",  // 25 humidifier current low
    "加湿器维护",  // 26 humidifier needs service
    "压机驱动欠压",  // 27 compressor drive under-voltage
};

// Group C: area start + 144 onwards.
inline constexpr std::string_view kAirConditionerKindsC[] = {
    "回风低温",  //  0 return air temperature low
    "送温2故障",  //  1 supply temperature sensor 2 fault
    "电源故障",  //  2 power supply fault
    "电源模块通信故障",  //  3 power module communication fault
    "冷凝压力传感器故障",  //  4 condensing pressure sensor fault
    "盘管冻结",  //  5 coil frozen
    "泵过温告警",  //  6 pump over-temperature alarm
    "泵过温锁定",  //  7 pump over-temperature lock-out
    "泵环温故障",  //  8 pump ambient temperature fault
    "泵通信故障",  //  9 pump communication fault
    "泵入口压力故障",  // 10 pump inlet pressure fault
    "泵出口压力故障",  // 11 pump outlet pressure fault
    "高扬程告警",  // 12 high head alarm (no "泵" in front, unlike 13)
    "泵低扬程告警",  // 13 pump low head alarm
    "泵高扬程锁定",  // 14 pump high head lock-out
    "低扬程锁定",  // 15 low head lock-out (no "泵" in front, unlike 14)
    "泵驱动硬件故障",  // 16 pump drive hardware fault
    "冷凝风机过温",  // 17 condenser fan over-temperature
    "冷凝风机过温锁定",  // 18 condenser fan over-temperature lock-out
    "冷凝风机驱动硬件故障",  // 19 condenser fan drive hardware fault
    "冷凝风机驱动通信故障",  // 20 condenser fan drive communication fault
    "群控地址重复",  // 21 group control address duplicated
    "群控从机丢失",  // 22 group control slave lost
    "群控主机丢失",  // 23 group control master lost
    "制冷剂不足",  // 24 refrigerant low
    "冷凝器需维护",  // 25 condenser needs service
    "气流丢失",  // 26 air flow lost
    "风机1故障",  // 27 fan 1 fault
    "风机2故障",  // 28
    "风机3故障",  // 29
    "风机4故障",  // 30
    "风机5故障",  // 31
    "风机6故障",  // 32
    "风机7故障",  // 33
    "风机8故障",  // 34
    "风机9故障",  // 35
    "风机10故障",  // 36
    "风机11故障",  // 37
    "风机12故障",  // 38 fan 12 fault
};

// Each group fills a fixed run of flag registers (alarm_table.cpp): a
// missing or extra row would shift every name after it.
static_assert(std::size(kMainCircuitKinds) == 31, "main-circuit flags 1695-1725, 1802-1832");
static_assert(std::size(kAirConditionerKindsA) == 16, "group A flags B+9 .. B+24");
static_assert(std::size(kAirConditionerKindsB) == 28, "group B flags B+49 .. B+76");
static_assert(std::size(kAirConditionerKindsC) == 39, "group C flags B+144 .. B+182");

}  // namespace vardex::alarm_kinds
