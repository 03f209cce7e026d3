#include "soap/IAddress3Unit.h"
#include "soap/ITarvikUnit.h"
#include "support/Environment.h"
#include "support/FixtureServer.h"
#include "support/TestPki.h"
#include "support/Tinyproxy.h"
#include "support/WebServiceServer.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

using test::ScopedEnvironment;

TEST(PrepareService, SetsEndpointProxyAndCredentialsFromTheSettings)
{
    struct Row
    {
        std::string InterfaceName;
        TServiceSettings Settings;
        std::string Url;
        std::string Proxy;
        std::string User;
        std::string Password;
    };
    const Row rows[] = {
        {"IAddress3", {.HostWeb = "ws.example.org"}, "http://ws.example.org/soap/IAddress3", "", "", ""},
        {"IAddress3", {.HostWeb = "ws.example.org", .SSL = true}, "https://ws.example.org/soap/IAddress3", "", "", ""},
        {"ITarvik",
         {.HostWeb = "10.0.0.5:8443",
          .SSL = true,
          .ProxyHost = u"proxy.local",
          .ProxyPort = u"3128",
          .ProxyUser = u"jörg",
          .ProxyPass = u"geheim"},
         "https://10.0.0.5:8443/soap/ITarvik",
         "proxy.local:3128",
         "j\xF6rg",
         "geheim"},
        {"ITarvik", {.HostWeb = "ws", .ProxyHost = u"proxy.local"}, "http://ws/soap/ITarvik", "proxy.local:", "", ""},
        {"ITarvik",
         {.HostWeb = "ws", .ProxyHost = u"proxy.local", .ProxyPort = u" 80x"},
         "http://ws/soap/ITarvik",
         "proxy.local: 80x",
         "",
         ""},
        // without a proxy host the port is not used, the credentials are
        {"ITarvik",
         {.HostWeb = "ws", .ProxyPort = u"3128", .ProxyUser = u"u", .ProxyPass = u"p"},
         "http://ws/soap/ITarvik",
         "",
         "u",
         "p"},
    };
    for (const auto& row : rows) {
        SoapClient proxy;
        // what an earlier call left behind
        proxy.SetProxy("old.proxy:1");
        proxy.SetUserName("old");
        proxy.SetPassword("old");
        PrepareService(row.InterfaceName, proxy, row.Settings);
        EXPECT_EQ(proxy.URL(), row.Url);
        EXPECT_EQ(proxy.Proxy(), row.Proxy) << row.Url;
        EXPECT_EQ(proxy.UserName(), row.User) << row.Url;
        EXPECT_EQ(proxy.Password(), row.Password) << row.Url;
    }
}

class PrepareServiceTest : public testing::Test
{
protected:
    ScopedEnvironment NoProxy{"no_proxy", nullptr};
    ScopedEnvironment HttpProxy{"http_proxy", nullptr};
    test::WebServiceServer Service;
    std::shared_ptr<SoapClient> AddressService = std::make_shared<SoapClient>();
    std::shared_ptr<IAddress3> Address = GetIAddress3(AddressService);
    TServiceSettings Settings{.HostWeb = Service.Host()};

    int32_t GetPlzType()
    {
        PrepareService("IAddress3", *AddressService, Settings);
        WideString resultText;
        return Address->GetPlzType(u"anna", u"geheim", u"53113", resultText);
    }
};

TEST_F(PrepareServiceTest, SecureEndpointAcceptsNoCertificateOutsideTheSystemRoots)
{
    const auto& pki = test::Pki();
    test::FixtureServer secure(pki.Identity(pki.Localhost, {&pki.Intermediate}));
    Settings.HostWeb = "localhost:" + std::to_string(secure.Port());
    Settings.SSL = true;
    try {
        GetPlzType();
        ADD_FAILURE() << "certificate accepted";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Fehler beim Aufbau der TLS-Verbindung: Zertifikat des Servers abgelehnt.");
    }
    EXPECT_TRUE(secure.Requests().empty());
    EXPECT_EQ(AddressService->URL(), "https://localhost:" + std::to_string(secure.Port()) + "/soap/IAddress3");

    Settings.HostWeb = Service.Host();
    Settings.SSL = false;
    EXPECT_EQ(GetPlzType(), 3);
}

TEST_F(PrepareServiceTest, ProxyWithBasicAuthenticationCarriesTheCall)
{
    test::Tinyproxy proxy("proxyuser", "secret");
    Settings.ProxyHost = u"127.0.0.1";
    Settings.ProxyPort = FromUtf8(std::to_string(proxy.Port()));
    Settings.ProxyUser = u"proxyuser";
    Settings.ProxyPass = u"secret";
    EXPECT_EQ(GetPlzType(), 3);
    EXPECT_EQ(Service.Requests().back().Headers.count("via"), 1u); // tinyproxy's mark

    Settings.ProxyPass = u"wrong";
    EXPECT_THROW(GetPlzType(), Error);
    EXPECT_EQ(Service.Requests().size(), 1u);
}

TEST_F(PrepareServiceTest, ClearingTheProxyHostHandsTheNextCallToTheSystemProxy)
{
    test::Tinyproxy proxy("proxyuser", "secret");
    // The system's proxy: a stand-in that records what reaches it and passes it to the service.
    test::FixtureServer systemProxy([this](const test::Request& request) { return Service.Answer(request); });
    ScopedEnvironment httpProxy("http_proxy", ("http://" + systemProxy.HostPort()).c_str());
    Settings.ProxyHost = u"127.0.0.1";
    Settings.ProxyPort = FromUtf8(std::to_string(proxy.Port()));
    Settings.ProxyUser = u"proxyuser";
    Settings.ProxyPass = u"secret";
    EXPECT_EQ(GetPlzType(), 3);
    EXPECT_EQ(Service.Requests().size(), 1u);
    EXPECT_TRUE(systemProxy.Requests().empty());

    Settings.ProxyHost = u"";
    EXPECT_EQ(GetPlzType(), 3);
    EXPECT_EQ(AddressService->Proxy(), "");
    const auto requests = systemProxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine, "POST http://" + Service.Host() + "/soap/IAddress3 HTTP/1.1");
    EXPECT_EQ(requests[0].Headers.at("proxy-authorization"), "Basic cHJveHl1c2VyOnNlY3JldA=="); // proxyuser:secret
    EXPECT_EQ(Service.Requests().size(), 1u);
}

} // namespace
} // namespace orvel
