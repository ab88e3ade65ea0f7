#include "hmq_socket_device.h"

#include "device_setting.h"

HMQSocketDevice::HMQSocketDevice() = default;
HMQSocketDevice::~HMQSocketDevice() = default;

int HMQSocketDevice::Init(std::weak_ptr<HMQController> controller, unsigned int number,
                          const Json::Value& config) {
    // Read (and so check) the peer before anything is stored.
    const HostDeviceSetting setting = ReadHostDeviceSetting(config);
    const int result = HMQVDevice::Init(std::move(controller), number, config);
    peerAddress_ = setting.peerAddress;
    peerPort_ = setting.peerPort;
    return result;
}

// Our host keeps no sockets of its own for devices: devices that poll open
// their own connections (as the Modbus devices do), so the socket services
// answer "not supported" (-1) and nothing is ever delivered to process().
int HMQSocketDevice::process(int, unsigned char*, int) { return -1; }
void HMQSocketDevice::OnConnected(int) {}
int HMQSocketDevice::RefreshStatus() { return 0; }
int HMQSocketDevice::StartSocket(const std::string&, unsigned short) { return -1; }
void HMQSocketDevice::CloseSocket(int) {}
int HMQSocketDevice::SendSocketData(int, const unsigned char*, unsigned int) { return -1; }
int HMQSocketDevice::SendSocketData(int, const std::vector<boost::asio::const_buffer>&) {
    return -1;
}
